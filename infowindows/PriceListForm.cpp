/*
 * Shows a prepared text in an editable box above a Close button, in a window of fixed size. The
 * constructor sets up the widgets and leaves the box empty; formLoad puts in the text from
 * priceListText, which takes the contact numbers from FirmDetails. Close asks the shared Forms
 * object to unload the form.
 */
#include "PriceListForm.h"

#include "FirmDetails.h"
#include "FormIcons.h"
#include "ProgramIcon.h"
#include "Twips.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

PriceListForm::PriceListForm(QWidget *parent)
    : QWidget(parent, FormIcons::fixedSingle())
    , m_text(new QPlainTextEdit(this))
    , m_close(new QPushButton(QStringLiteral("Close"), this))
{
    const QString caption = QStringLiteral("Orvanel - PI Price List");
    setWindowTitle(caption);
    setWindowIcon(programIcon());
    setGeometry(Twips::rect(2250, 1515, 4830, 4695));
    // Has to follow setGeometry, as it freezes the size just set.
    setFixedSize(size());

    m_close->setObjectName(QStringLiteral("cmdPriceClose"));
    m_close->setGeometry(Twips::rect(1800, 4200, 1095, 375));
    m_close->setAccessibleName(QStringLiteral("Close"));
    // A focused button answers Enter as well as Space, as the old forms did.
    m_close->setAutoDefault(true);
    connect(m_close, &QPushButton::clicked, this,
        [] { Forms::instance().unload(FormName::frmPIPrice); });

    m_text->setObjectName(QStringLiteral("Text1"));
    m_text->setGeometry(Twips::rect(120, 120, 4575, 3855));
    m_text->setAccessibleName(caption);
    // Long lines wrap at the box's width instead of scrolling sideways.
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to Close, as in every other box of the program; it types no tab.
    m_text->setTabChangesFocus(true);

    // Close comes first in the tab order and is given the focus, so Enter closes the window
    // straight away and stray typing does not alter the text.
    setTabOrder(m_close, m_text);
    m_close->setFocus();
}

// Static and free of widgets, so the text can be had without building the window.
QString PriceListForm::priceListText()
{
    const QStringList lines = {
        QStringLiteral(
            "This is a basic price list for Investigative Services provided by ORVANEL."),
        QString(),
        QString(),
        QStringLiteral("Bank Account Search - $150.00 *"),
        QString(),
        QStringLiteral("Investment / Brokerage Account Search - $250.00"),
        QString(),
        QStringLiteral("Asset Report - $250 ")
            + QStringLiteral("(Includes source of income, officer & director search, bank "
                             "accounts, real property ownership, public records)"),
        QString(),
        QStringLiteral("Locate Report - $150.00 *"),
        QString(),
        QStringLiteral("CNA Telephone Numbers - $50 *"),
        QStringLiteral("     Address to Telephone Number"),
        QStringLiteral("     Telephone Number to Address"),
        QString(),
        QString(),
        QStringLiteral("* No Find / No Fee"),
        QString(),
        QStringLiteral("  -< CALL FOR QUOTES ON SPECIAL ASSIGNMENTS >-"),
        QString(),
        QStringLiteral("ORVANEL"),
        QString(),
        QStringLiteral("Voice Mail / Pager ") + FirmDetails::voicePager(),
        QStringLiteral("Fax ") + FirmDetails::fax(),
    };
    // The box reads each CR LF as one line break, so an empty entry shows as a single blank line.
    return lines.join(QStringLiteral("\r\n"));
}

void PriceListForm::formLoad()
{
    // Replaces whatever the box holds and clears its undo history, so Undo cannot take the list
    // away again.
    m_text->setPlainText(priceListText());
}
