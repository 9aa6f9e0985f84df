/*
 * Builds the About window and scrolls its credits upwards. formLoad prints the lines once into the
 * picture box's kept image, places the whole box at the window's lower edge and starts the timer;
 * from then on tick merely moves the box, without printing again. The Ok button unloads the
 * window, while a double click on the name panel hides it and shows another form, both through the
 * shared Forms object.
 */
#include "AboutForm.h"

#include "FirmDetails.h"
#include "FormFont.h"
#include "PictureBox.h"
#include "ThreeDPanel.h"
#include "Twips.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
QFont boldFont(const QString &family, double points)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}
} // namespace

AboutForm::AboutForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_scrollPict(new PictureBox(this))
    , m_ok(new QPushButton(QStringLiteral("&Ok"), this))
    , m_namePanel(new ThreeDPanel(QStringLiteral("ORVANEL"), this))
    , m_licence(new QLabel(FirmDetails::licence(), this))
    , m_timer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Trovask v1.0 "));
    setGeometry(Twips::rect(735, 1575, 7995, 3345));

    m_scrollPict->setObjectName(QStringLiteral("ScrollPict"));
    m_scrollPict->setAccessibleName(QStringLiteral("Credits"));
    m_scrollPict->setGeometry(Twips::rect(240, 120, 3630, 3105));
    // A scale of 0 to 1 both ways: widths and print positions are fractions of the box, whatever
    // its pixel size.
    m_scrollPict->setScale(0, 0, 1, 1);
    m_scrollPict->setFont(boldFont(QStringLiteral("Arial"), 8.25));
    m_scrollPict->setFocusPolicy(Qt::StrongFocus);

    m_ok->setObjectName(QStringLiteral("Command1"));
    m_ok->setAccessibleName(QStringLiteral("Ok"));
    m_ok->setGeometry(Twips::rect(5400, 2280, 1215, 495));
    m_ok->setFont(formFont(8.25, true));
    m_ok->setAutoDefault(true);
    connect(
        m_ok, &QPushButton::clicked, this, [] { Forms::instance().unload(FormName::frmAbout); });

    m_namePanel->setObjectName(QStringLiteral("SSPanel1"));
    m_namePanel->setGeometry(Twips::rect(4440, 480, 3135, 495));
    m_namePanel->setFont(boldFont(QStringLiteral("System"), 9.75));
    m_namePanel->setFaceColor(Qt::black);
    m_namePanel->setCaptionColor(Qt::white);
    // Hiding ends a modal show of this window; it stays loaded until the picture window goes.
    connect(m_namePanel, &ThreeDPanel::doubleClicked, this, [] {
        Forms::instance().hide(FormName::frmAbout);
        Forms::instance().show(FormName::frmVex);
    });

    m_licence->setObjectName(QStringLiteral("Label1"));
    m_licence->setAccessibleName(FirmDetails::licence());
    m_licence->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_licence->setWordWrap(true);
    m_licence->setGeometry(Twips::rect(4200, 1080, 3495, 375));

    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &AboutForm::tick);

    setTabOrder(m_scrollPict, m_ok);
}

QStringList AboutForm::credits()
{
    // Blank entries are spacers: print moves down one line even when the text is empty.
    return {
        QStringLiteral("Trovask v1.0 beta"),
        QStringLiteral("Written by the Trovask developers"),
        QStringLiteral("All rights reserved"),
        QString(),
        QStringLiteral("ORVANEL"),
        QStringLiteral("Private Investigations"),
        FirmDetails::cityState(),
        QStringLiteral("   "),
        QStringLiteral("Visit us on the World Wide Web"),
        FirmDetails::webAddress(),
        QStringLiteral("   "),
        FirmDetails::voicePager() + QStringLiteral("   Fax ") + FirmDetails::fax(),
        QStringLiteral("e-mail: ") + FirmDetails::email(),
        QStringLiteral("  "),
    };
}

// Gives the height in the current units by way of twips, 1440 to the inch: 2880 twips are 2
// inches. toPixels turns it back, so formLoad gets the same starting line in either mode.
double AboutForm::scaleHeight() const
{
    if (m_scaleMode == ScaleInches)
        return Twips::fromPixels(height()) / 1440.0;
    return height();
}

int AboutForm::toPixels(double units) const
{
    if (m_scaleMode == ScaleInches)
        return Twips::toPixels(units * 1440.0);
    return qRound(units);
}

void AboutForm::printCentred(const QString &text)
{
    // With a scale width of 1, a text 0.4 wide starts at 0.3. print then resets X to the left
    // edge, so it is set anew for each line.
    m_scrollPict->setCurrentX((m_scrollPict->scaleWidth() - m_scrollPict->textWidth(text)) / 2);
    m_scrollPict->print(text);
}

void AboutForm::formLoad()
{
    m_timer->setInterval(1);
    // Wipes the lines of an earlier load; while there is no image yet, it just resets the print
    // position.
    m_scrollPict->cls();
    m_timer->stop();
    m_scrollPict->hide();
    // Must come before the printing: without the kept image, print draws nothing and just moves
    // its position.
    m_scrollPict->setAutoRedraw(true);
    // Just below the inner area's lower edge: the credits start out of sight.
    m_scrollPict->move(m_scrollPict->x(), toPixels(scaleHeight()));
    m_scrollPict->setCurrentY(0);
    for (const QString &line : credits())
        printCentred(line);
    m_scrollPict->show();
    m_timer->start();
}

void AboutForm::tick()
{
    m_scaleMode = ScalePixels;
    const int top = m_scrollPict->y();
    // The box rises until its lower edge is at 230 or higher up. One 200 pixels high goes from a
    // top of 33 (edge 233) to 23 (edge 223), and the next tick stops the timer.
    if (top + m_scrollPict->height() > RestLine)
        m_scrollPict->move(m_scrollPict->x(), top - Step);
    else
        m_timer->stop();
}
