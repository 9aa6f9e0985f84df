/*
 * Builds a fixed-size dialog with an input box, two buttons and a result panel, and answers from
 * the area number table. lookUp() passes the typed text to LookUpIssuingState() and shows a result
 * if there is one; clear() empties both fields. The two handlers share m_input and m_result, which
 * the constructor creates as children of the form, so Qt deletes them with it.
 */
#include "SSLookupForm.h"

#include "FormFont.h"
#include "ThreeDPanel.h"
#include "Twips.h"
#include "areanumbertable.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// The parent owns the button; the caller still has to place and connect it.
QPushButton *commandButton(const QString &caption, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setFont(formFont(8.25));
    button->setForegroundRole(QPalette::ButtonText);
    // Enter never presses a button of this window, not even the one with the focus.
    button->setAutoDefault(false);
    // The ampersand only marks the shortcut key, so "&Look Up" is named "Look Up".
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    return button;
}

} // namespace

SSLookupForm::SSLookupForm(QWidget *parent)
    : QWidget(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
            | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Social Security Number Lookup"));
    setFont(formFont(8.25));

    // Created in tab order, so that Tab runs input box, Look Up, Clear.
    auto *prompt = new QLabel(
        QStringLiteral("Enter the first 3 digits of the social security number:"), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    // At 96 dpi, 15 twips make a pixel, so this is 249 x 25 pixels at (8, 24).
    prompt->setGeometry(Twips::rect(120, 360, 3735, 375));
    prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    prompt->setWordWrap(true);
    prompt->setAccessibleName(prompt->text());

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("txtSSInput"));
    m_input->setGeometry(Twips::rect(4200, 240, 495, 495));
    m_input->setAlignment(Qt::AlignCenter);
    m_input->setFont(formFont(9.75));
    // The box has no text of its own to name it, so it takes the prompt's.
    m_input->setAccessibleName(prompt->text());

    auto *lookUpButton
        = commandButton(QStringLiteral("&Look Up"), QStringLiteral("SSCommand1"), this);
    lookUpButton->setGeometry(Twips::rect(5280, 240, 1215, 495));

    auto *caption = new ThreeDPanel(this);
    caption->setObjectName(QStringLiteral("SSPanel1"));
    caption->setGeometry(Twips::rect(120, 1080, 3255, 495));
    caption->setCaption(QStringLiteral("This Social Security Number was issued from:"));
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setBevelOuter(ThreeDPanel::None);
    caption->setBevelInner(ThreeDPanel::None);
    caption->setBorderWidth(0);
    caption->setFont(formFont(8.25));

    auto *clearButton = commandButton(QStringLiteral("&Clear"), QStringLiteral("SSCommand2"), this);
    clearButton->setGeometry(Twips::rect(5280, 840, 1215, 495));

    m_result = new ThreeDPanel(this);
    m_result->setObjectName(QStringLiteral("SSPanel2"));
    m_result->setGeometry(Twips::rect(3600, 840, 1575, 735));
    m_result->setAlignment(Qt::AlignCenter);
    m_result->setBevelOuter(ThreeDPanel::Inset);
    m_result->setBevelInner(ThreeDPanel::None);
    m_result->setBevelWidth(1);
    // A thin border leaves the longest answers room for three lines.
    m_result->setBorderWidth(1);
    m_result->setFont(formFont(8.25, true));
    // Ties the answer to its heading for assistive tools, since the two are separate widgets.
    m_result->setAccessibleDescription(caption->caption());

    setTabOrder(m_input, lookUpButton);
    setTabOrder(lookUpButton, clearButton);
    m_input->setFocus();

    connect(lookUpButton, &QPushButton::clicked, this, &SSLookupForm::lookUp);
    connect(clearButton, &QPushButton::clicked, this, &SSLookupForm::clear);

    // The place given is that of the inner area, from the primary screen's corner.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // On a desktop of several screens the primary one need not start at (0, 0).
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const QRect inner = Twips::rect(1830, 1500, 6690, 1755);
    // Fixes the client area, without title bar and frame: 446 x 117 pixels at 96 dpi.
    setFixedSize(inner.size());
    setGeometry(inner.translated(origin));
}

// After 545 has shown California, looking up 600 matches nothing, and California stays until
// clear() or the next match.
void SSLookupForm::lookUp()
{
    // What was typed goes to the table as it is; no answer leaves the last one standing.
    if (const auto state = LookUpIssuingState(m_input->text()))
        m_result->setCaption(*state);
}

void SSLookupForm::clear()
{
    m_input->clear();
    m_result->setCaption(QString());
    // A click on the button may have taken the focus; this lets the next number be typed at once.
    m_input->setFocus();
}
