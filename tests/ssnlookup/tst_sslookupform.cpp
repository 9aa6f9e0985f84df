/*
 * Drives the Social Security number lookup window from outside and checks what a user would see. A
 * test opens the window through the Forms singleton, sends key and mouse events to child widgets
 * found by object name, then reads back text, captions, geometry and focus. The expected results,
 * such as "123" giving New York, come from the lookup behind the form, so a change there shows up
 * here too. The tests share the Forms singleton and the scripted run time, which init() and
 * cleanup() renew around each data row. Many checks follow the keyboard focus and so need a
 * desktop that activates windows.
 */
#include "Forms.h"
#include "SSLookupForm.h"
#include "ScriptedRunTime.h"
#include "ThreeDPanel.h"
#include "Twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>

namespace {
const FormName Lookup = FormName::frmSSLookup;
}

// One object serves the whole run, so state kept in a member would carry over from test to test
// unless init() renews it. The helpers stand outside the slots section because Qt Test runs each
// private slot as a test.
class TestSSLookupForm : public QObject
{
    Q_OBJECT
private:
    // Returns whatever show() gave, which may be null. A window that fails to become active only
    // draws a warning, so tests that don't depend on focus can still pass.
    QWidget *open()
    {
        QWidget *form = Forms::instance().show(Lookup);
        if (form && !QTest::qWaitForWindowActive(form))
            qWarning("the lookup window did not become active");
        return form;
    }
    // Found by object name and type together: renaming the widget or changing its class makes this
    // null, and the callers use the pointer unchecked.
    static QLineEdit *input(QWidget *form)
    {
        return form->findChild<QLineEdit *>(QStringLiteral("txtSSInput"));
    }
    static QPushButton *button(QWidget *form, const char *name)
    {
        return form->findChild<QPushButton *>(QLatin1String(name));
    }
    static ThreeDPanel *result(QWidget *form)
    {
        return form->findChild<ThreeDPanel *>(QStringLiteral("SSPanel2"));
    }
    static void type(QWidget *form, const QString &text)
    {
        // Without the clear, typing "800" after "123" would leave "123800". The characters then go
        // in as single key events, so the box handles them as it would real typing.
        input(form)->clear();
        QTest::keyClicks(input(form), text);
    }
    // Shares its name with the test slot lookUp(); the window argument selects this helper.
    static void lookUp(QWidget *form)
    {
        QTest::mouseClick(button(form, "SSCommand1"), Qt::LeftButton);
    }

    // Made before the forms are defined and released after they are reset, so it exists for as
    // long as a window may be open.
    std::unique_ptr<ScriptedRunTime> m_runTime;

private slots:
    void init()
    {
        m_runTime = std::make_unique<ScriptedRunTime>();
        // Repeats the reset in cleanup(), because a failed check there returns before reaching its
        // own.
        Forms::instance().reset();
        Forms::instance().define(Lookup, [] { return new SSLookupForm; });
    }
    void cleanup()
    {
        // The window never speaks through a message box.
        QVERIFY(m_runTime->messages.isEmpty());
        Forms::instance().reset();
        m_runTime.reset();
    }

    void theWindowHasItsFrameAndPlace()
    {
        QWidget *form = open();
        QCOMPARE(form->windowTitle(), QStringLiteral("Social Security Number Lookup"));
        // Sizes are given in twips, 1440 to the inch. At 96 dots per inch a pixel is 15 twips,
        // which makes 6690 by 1755 twips 446 by 117 pixels.
        QCOMPARE(form->size(), Twips::size(6690, 1755));
        // Equal limits mean the user can't resize the window.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        const Qt::WindowFlags flags = form->windowFlags();
        // Compared through the mask because Qt::Dialog contains the Qt::Window bit: a plain "flags
        // & Qt::Dialog" would be non-zero for an ordinary window too.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // The primary screen need not start at 0,0 on a desktop with several screens. geometry()
        // leaves out the window frame, so the place checked is that of the client area.
        const QPoint screenOrigin = QGuiApplication::primaryScreen()->geometry().topLeft();
        QCOMPARE(form->geometry().topLeft(), screenOrigin + Twips::point(1830, 1500));
    }

    void eachControlHasItsPlaceAndLook_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<bool>("bold");
        QTest::newRow("prompt") << "Label1" << Twips::rect(120, 360, 3735, 375)
                                << "Enter the first 3 digits of the social security number:" << 8.25
                                << false;
        QTest::newRow("input box")
            << "txtSSInput" << Twips::rect(4200, 240, 495, 495) << "" << 9.75 << false;
        // text() returns the ampersand as well; it marks L as the access key that
        // accessKeysPressTheButtons() uses.
        QTest::newRow("Look Up") << "SSCommand1" << Twips::rect(5280, 240, 1215, 495) << "&Look Up"
                                 << 8.25 << false;
        QTest::newRow("caption panel")
            << "SSPanel1" << Twips::rect(120, 1080, 3255, 495)
            << "This Social Security Number was issued from:" << 8.25 << false;
        QTest::newRow("Clear") << "SSCommand2" << Twips::rect(5280, 840, 1215, 495) << "&Clear"
                               << 8.25 << false;
        QTest::newRow("result panel")
            << "SSPanel2" << Twips::rect(3600, 840, 1575, 735) << "" << 8.25 << true;
    }
    void eachControlHasItsPlaceAndLook()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        QFETCH(qreal, points);
        QFETCH(bool, bold);
        QWidget *form = open();
        auto *control = form->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), place);
        // pointSizeF() is -1 for a font sized in pixels, so this also requires a size set in
        // points.
        QCOMPARE(control->font().pointSizeF(), points);
        QCOMPARE(control->font().bold(), bold);
        // Each widget type has its own accessor for its text; a control of none of these types
        // leaves this empty.
        QString shown;
        if (auto *label = qobject_cast<QLabel *>(control))
            shown = label->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            shown = edit->text();
        else if (auto *push = qobject_cast<QPushButton *>(control))
            shown = push->text();
        else if (auto *panel = qobject_cast<ThreeDPanel *>(control))
            shown = panel->caption();
        QCOMPARE(shown, text);
        // Text-bearing controls are named for assistive tools even while they are empty.
        if (name != QLatin1String("SSPanel2"))
            QVERIFY(!control->accessibleName().isEmpty());
    }

    void aFreshWindowIsEmptyWithTheFocusInTheInput()
    {
        QWidget *form = open();
        QCOMPARE(input(form)->text(), QString());
        QCOMPARE(result(form)->caption(), QString());
        // Focus arrives with window activation, which the window system reports later, hence the
        // retrying comparison.
        QTRY_COMPARE(QApplication::focusWidget(), input(form));
    }

    void tabMovesBetweenInputLookUpAndClear()
    {
        QWidget *form = open();
        // Starts with the button after the input, where the focus begins, and ends with the input
        // to prove that the cycle closes.
        const QList<QWidget *> expected
            = { button(form, "SSCommand1"), button(form, "SSCommand2"), input(form) };
        QTRY_COMPARE(QApplication::focusWidget(), input(form));
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void lookUp_data()
    {
        QTest::addColumn<QStringList>("inputs"); // each typed afresh, then Look Up
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty input on a fresh window") << QStringList { "" } << "";
        QTest::newRow("123 is New York") << QStringList { "123" } << "New York";
        // "123" puts New York in the panel; "800" finds nothing and leaves that caption alone.
        QTest::newRow("no result keeps the previous one")
            << QStringList { "123", "800" } << "New York";
        QTest::newRow("no result on a fresh window stays empty") << QStringList { "580" } << "";
        QTest::newRow("a new result replaces the old")
            << QStringList { "123", "545" } << "California";
        // With trimming this would read "545" and show California, so an empty panel proves the
        // blank took part in the comparison.
        QTest::newRow("the text goes as typed, blanks included") << QStringList { " 545" } << "";
        // Converting this to a number would fail at the dashes. The box must also accept all 11
        // characters, since lookUp() checks that the text is still there after the click.
        QTest::newRow("a whole number is compared as text")
            << QStringList { "545-12-3456" } << "California";
    }
    void lookUp()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, shown);
        QWidget *form = open();
        for (const QString &text : inputs) {
            type(form, text);
            lookUp(form);
            // The input is neither trimmed nor cleared.
            QCOMPARE(input(form)->text(), text);
        }
        QCOMPARE(result(form)->caption(), shown);
    }

    void theKeyboardAloneLooksUpAndTheFocusStays()
    {
        QWidget *form = open();
        type(form, QStringLiteral("545"));
        QTRY_COMPARE(QApplication::focusWidget(), input(form));
        QTest::keyClick(input(form), Qt::Key_Tab);
        // Space, not Enter, is the key that presses a focused button here;
        // enterAndEscapePressNothing() holds Enter to doing nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(result(form)->caption(), QStringLiteral("California"));
        QCOMPARE(QApplication::focusWidget(), button(form, "SSCommand1"));
        QCOMPARE(input(form)->text(), QStringLiteral("545"));
    }

    void clearEmptiesBothAndFocusesTheInput()
    {
        QWidget *form = open();
        type(form, QStringLiteral("123"));
        lookUp(form);
        QCOMPARE(result(form)->caption(), QStringLiteral("New York"));
        QTest::mouseClick(button(form, "SSCommand2"), Qt::LeftButton);
        QCOMPARE(input(form)->text(), QString());
        QCOMPARE(result(form)->caption(), QString());
        QTRY_COMPARE(QApplication::focusWidget(), input(form));
        // A lookup without a result keeps the old caption, so New York reappearing here would mean
        // that Clear had emptied only the display.
        lookUp(form);
        QCOMPARE(result(form)->caption(), QString());
    }

    void accessKeysPressTheButtons_data()
    {
        // QFETCH needs the exact column type, so the key travels as an int and is cast back to
        // Qt::Key when sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("inputAfter");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Alt+L looks up") << int(Qt::Key_L) << "999"
                                        << "Issued outside the continental U.S.";
        QTest::newRow("Alt+C clears") << int(Qt::Key_C) << ""
                                      << "";
    }
    void accessKeysPressTheButtons()
    {
        QFETCH(int, key);
        QFETCH(QString, inputAfter);
        QFETCH(QString, shown);
        QWidget *form = open();
        type(form, QStringLiteral("123"));
        lookUp(form);
        // Typed but not looked up, so the panel still says New York. Alt+L must then change the
        // panel and keep "999", while Alt+C must empty both.
        type(form, QStringLiteral("999"));
        QTest::keyClick(input(form), Qt::Key(key), Qt::AltModifier);
        // An access key presses its button the way a click does, a moment later.
        QTRY_COMPARE(input(form)->text(), inputAfter);
        // In the Alt+L row the input already matches before the key acts, so this is the check
        // that really waits for the press.
        QTRY_COMPARE(result(form)->caption(), shown);
    }

    void enterAndEscapePressNothing_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("Enter in the input box") << "txtSSInput" << int(Qt::Key_Return);
        QTest::newRow("keypad Enter in the input box") << "txtSSInput" << int(Qt::Key_Enter);
        QTest::newRow("Enter on Look Up") << "SSCommand1" << int(Qt::Key_Return);
        QTest::newRow("Enter on Clear") << "SSCommand2" << int(Qt::Key_Return);
        QTest::newRow("Esc in the input box") << "txtSSInput" << int(Qt::Key_Escape);
        QTest::newRow("Esc on Clear") << "SSCommand2" << int(Qt::Key_Escape);
    }
    void enterAndEscapePressNothing()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QWidget *form = open();
        type(form, QStringLiteral("123"));
        lookUp(form);
        // Leaves input and panel out of step so that a stray press would show: Look Up would turn
        // New York into California, and Clear would empty both.
        type(form, QStringLiteral("545"));
        auto *target = form->findChild<QWidget *>(focus);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(input(form)->text(), QStringLiteral("545"));
        QCOMPARE(result(form)->caption(), QStringLiteral("New York"));
        // Catches Esc closing or hiding the window, the usual behaviour of a dialog.
        QVERIFY(form->isVisible());
        QCOMPARE(Forms::instance().form(Lookup), form);
    }

    void choosingItAgainBringsTheSameWindowForward()
    {
        QWidget *form = open();
        type(form, QStringLiteral("123"));
        lookUp(form);
        type(form, QStringLiteral("800"));

        // The main window's place in front is taken by any other window.
        QWidget other;
        other.setWindowTitle(QStringLiteral("in front"));
        other.show();
        other.activateWindow();
        // The other window must really be active first; otherwise the lookup window could still be
        // in front and the check below would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&other));

        QCOMPARE(Forms::instance().show(Lookup), form);
        QTRY_COMPARE(QApplication::activeWindow(), form);
        // The unsearched "800" beside the older New York is a state that a newly built window
        // could not have.
        QCOMPARE(input(form)->text(), QStringLiteral("800"));
        QCOMPARE(result(form)->caption(), QStringLiteral("New York"));
    }

    void closingItLetsTheNextOpeningStartEmpty()
    {
        // A QPointer turns null when its widget is destroyed, which lets the test watch for the
        // deletion without touching a dead object.
        QPointer<QWidget> form = open();
        type(form, QStringLiteral("123"));
        lookUp(form);
        QVERIFY(form->close());
        QVERIFY(!Forms::instance().isLoaded(Lookup));
        // The form is unloaded at once, but its deletion may wait for the event loop, which the
        // retry keeps running.
        QTRY_VERIFY(form.isNull());

        QWidget *again = open();
        QVERIFY(again);
        QCOMPARE(input(again)->text(), QString());
        QCOMPARE(result(again)->caption(), QString());
        QTRY_COMPARE(QApplication::focusWidget(), input(again));
    }

    void aWideResultWrapsAtBlanksInsideThePanel_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("issued outside") << "586" << true;
        QTest::newRow("railroad") << "700" << true;
        QTest::newRow("no blank to wrap at") << "577" << false;
        QTest::newRow("a short result") << "123" << false;
    }
    void aWideResultWrapsAtBlanksInsideThePanel()
    {
        QFETCH(QString, area);
        QFETCH(bool, wraps);
        QWidget *form = open();
        type(form, area);
        lookUp(form);
        ThreeDPanel *panel = result(form);
        const QList<ThreeDPanel::Line> lines = panel->captionLines();
        QStringList texts;
        for (const ThreeDPanel::Line &line : lines)
            texts.append(line.text);
        // Joining with single blanks must restore the caption exactly, so a break may replace one
        // blank but never split a word or lose a character.
        QCOMPARE(texts.join(QLatin1Char(' ')), panel->caption());
        QCOMPARE(lines.size() > 1, wraps);

        // These are QRectF values, whose right() and bottom() are the true edges, unlike QRect's.
        // Margins of 20 and 19.5 differ by 0.5 and pass the tolerance of one.
        const QRectF inside = panel->captionRect();
        for (const ThreeDPanel::Line &line : lines) {
            QVERIFY2(inside.contains(line.rect), qPrintable(line.text));
            // Centred across: the room left and right of each line is the same.
            QVERIFY(qAbs((line.rect.left() - inside.left()) - (inside.right() - line.rect.right()))
                < 1.0);
        }
        // Centred down as a block.
        const qreal above = lines.first().rect.top() - inside.top();
        // first() and last() need at least one line, so each data row must name an area that
        // yields a result.
        const qreal below = inside.bottom() - lines.last().rect.bottom();
        QVERIFY(qAbs(above - below) < 1.0);
    }
};

// Supplies a main() with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSSLookupForm)
#include "tst_sslookupform.moc"
