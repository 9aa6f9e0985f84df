/*
 * Checks the price list's text and the window that shows it: wrapping, keyboard use, closing and
 * what becomes of edits. expectedLines() writes the text out separately from the form, taking just
 * the phone numbers from FirmDetails. It is the model for both the raw text, joined by CrLf, and
 * the text box, whose toPlainText() joins lines by a plain line feed. Tests that open the window
 * make a ScriptedRunTime first and go through the form registry, which is emptied around each
 * test.
 */
#include "FirmDetails.h"
#include "Forms.h"
#include "PriceListForm.h"
#include "ScriptedRunTime.h"
#include "Twips.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {
const FormName Name = FormName::frmPIPrice;

QStringList expectedLines()
{
    return {
        QStringLiteral(
            "This is a basic price list for Investigative Services provided by ORVANEL."),
        QString(),
        QString(),
        QStringLiteral("Bank Account Search - $150.00 *"),
        QString(),
        QStringLiteral("Investment / Brokerage Account Search - $250.00"),
        QString(),
        QStringLiteral("Asset Report - $250 (Includes source of income, officer & director search, "
                       "bank accounts, real property ownership, public records)"),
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
}
} // namespace

class TestPriceListForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Twips::setDpi(96); }
    void cleanupTestCase() { Twips::setDpi(0); }
    void init()
    {
        Forms::instance().reset();
        Forms::instance().define(Name, [] { return new PriceListForm; });
    }
    void cleanup() { Forms::instance().reset(); }

    void theListIsTwentyFourLinesJoinedByCrLf()
    {
        const QString text = PriceListForm::priceListText();
        QCOMPARE(text, expectedLines().join(QStringLiteral("\r\n")));
        // 24 lines have 23 joins. With as many CRs and LFs as pairs, none stands alone.
        QCOMPARE(text.count(QStringLiteral("\r\n")), 23);
        QCOMPARE(text.count(QLatin1Char('\r')), 23);
        QCOMPARE(text.count(QLatin1Char('\n')), 23);
        QVERIFY(text.endsWith(QStringLiteral("Fax ") + FirmDetails::fax()));
    }

    void theFirmsNumbersAreFictionalWithTheAreaCodeInParentheses_data()
    {
        QTest::addColumn<QString>("number");
        QTest::newRow("voice mail and pager") << FirmDetails::voicePager();
        QTest::newRow("fax") << FirmDetails::fax();
    }
    void theFirmsNumbersAreFictionalWithTheAreaCodeInParentheses()
    {
        QFETCH(QString, number);
        // Accepts three digits in parentheses, a space and 555-0100 to 555-0199, the range set
        // aside for fictional use. The anchors refuse anything before or after the number.
        static const QRegularExpression fictional(QStringLiteral("^\\(\\d{3}\\) 555-01\\d{2}$"));
        QVERIFY2(fictional.match(number).hasMatch(), qPrintable(number));
    }

    void loadShowsTheListLineForLine()
    {
        ScriptedRunTime runTime;
        auto *form = Forms::instance().show(Name);
        auto *text = form->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
        QVERIFY(text);
        // The text box makes one block per line and takes each CrLf as a single break; counted as
        // two, the blocks would be more than 24.
        QCOMPARE(text->document()->blockCount(), 24);
        QCOMPARE(text->toPlainText().split(QLatin1Char('\n')), expectedLines());
        QVERIFY(!text->isReadOnly());
        QCOMPARE(text->accessibleName(), QStringLiteral("Orvanel - PI Price List"));
    }

    void theWindowHasItsStoredPlaceAndFixedBorder()
    {
        ScriptedRunTime runTime;
        auto *form = Forms::instance().show(Name);
        QCOMPARE(form->windowTitle(), QStringLiteral("Orvanel - PI Price List"));
        QCOMPARE(form->geometry(), Twips::rect(2250, 1515, 4830, 4695));
        // Equal limits are how the fixed border shows: 4830 by 4695 twips, 322 by 313 pixels at 96
        // dpi, and no other size.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form->windowIcon().isNull());
    }

    void longLinesWrapWithoutAHorizontalScrollBar()
    {
        ScriptedRunTime runTime;
        auto *form = Forms::instance().show(Name);
        // Scroll bar visibility and wrapping are known only when the window is really on the
        // screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(form));
        auto *text = form->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
        QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!text->horizontalScrollBar()->isVisible());
        QVERIFY(text->verticalScrollBar()->isVisible());
        // Lines counted from 1, the two longest of the list; findBlockByNumber() counts from 0.
        // The layout can come after the first look, so the check is repeated until it holds or
        // times out.
        for (int line : { 1, 8 }) {
            const QTextBlock block = text->document()->findBlockByNumber(line - 1);
            QTRY_VERIFY2(block.layout() && block.layout()->lineCount() > 1,
                qPrintable(QStringLiteral("line %1 does not wrap").arg(line)));
        }
        QCOMPARE(text->document()->findBlockByNumber(3).layout()->lineCount(), 1);
    }

    void theCloseButtonHasTheFocusAndClosesTheWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void theCloseButtonHasTheFocusAndClosesTheWindow()
    {
        QFETCH(int, key);
        ScriptedRunTime runTime;
        auto *form = Forms::instance().show(Name);
        auto *close = form->findChild<QPushButton *>(QStringLiteral("cmdPriceClose"));
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("Close"));
        // Asks the form, not the application, so it holds even when the window is not the active
        // one.
        QCOMPARE(form->focusWidget(), close);
        QPointer<QWidget> guard(form);
        QTest::keyClick(close, Qt::Key(key));
        QVERIFY(!Forms::instance().isLoaded(Name));
        QTRY_VERIFY(guard.isNull());
    }

    // The text and the button are the window's two stops: Tab leaves the text, it types no
    // tab into it.
    void tabMovesBetweenTheTextAndClose_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
        // Shift+Tab reaches a widget as Key_Backtab with the Shift modifier, so both are given.
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier);
    }
    void tabMovesBetweenTheTextAndClose()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        ScriptedRunTime runTime;
        QWidget *form = Forms::instance().show(Name);
        // QApplication::focusWidget() is null unless one of the program's windows is active, so
        // the test waits for that.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto *text = form->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
        auto *close = form->findChild<QPushButton *>(QStringLiteral("cmdPriceClose"));
        // With two stops in the ring, going forward or backward both lead to the other widget; the
        // second key leads back to where it began.
        QTest::keyClick(close, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::focusWidget(), text);
        QTest::keyClick(text, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::focusWidget(), close);
        QCOMPARE(text->toPlainText(), expectedLines().join(QLatin1Char('\n')));
    }

    void editsStayWhileLoadedAndAreGoneAfterClosing_data()
    {
        QTest::addColumn<bool>("byCloseBox");
        QTest::newRow("Close button") << false;
        QTest::newRow("close box") << true;
    }
    void editsStayWhileLoadedAndAreGoneAfterClosing()
    {
        QFETCH(bool, byCloseBox);
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QWidget *form = forms.show(Name);
        auto *text = form->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
        text->setFocus();
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral(" - note"));
        const QString edited = text->toPlainText();
        QVERIFY(edited.endsWith(QStringLiteral(" - note")));

        // Showing a loaded form again returns the same object without filling the text anew, so
        // the note is still there.
        QCOMPARE(forms.show(Name), form);
        QCOMPARE(text->toPlainText(), edited);

        QPointer<QWidget> guard(form);
        if (byCloseBox)
            form->close();
        else
            QTest::mouseClick(
                form->findChild<QPushButton *>(QStringLiteral("cmdPriceClose")), Qt::LeftButton);
        QVERIFY(!forms.isLoaded(Name));
        QTRY_VERIFY(guard.isNull());

        // A new form with the list as built, since the edits lived only in the old form's text
        // box.
        QWidget *again = forms.show(Name);
        QCOMPARE(again->findChild<QPlainTextEdit *>(QStringLiteral("Text1"))->toPlainText(),
            expectedLines().join(QLatin1Char('\n')));
    }
};

QTEST_MAIN(TestPriceListForm)
#include "tst_pricelistform.moc"
