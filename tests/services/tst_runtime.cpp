/*
 * Tests the window registry, the run-time services and the twip conversion from the outside,
 * through what a caller can observe. The Forms registry is one shared object, so it is filled with
 * counting windows before each test and emptied after it. Tests that need predictable services
 * construct a ScriptedRunTime first, and rt() then reaches that object. The modal and message box
 * tests run real nested event loops instead, and each arms a single-shot timer beforehand, because
 * the call under test does not return until something ends its loop.
 */
#include "Forms.h"
#include "ProgressWindow.h"
#include "QtRunTime.h"
#include "ScriptedRunTime.h"
#include "Twips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// A window that counts its Load and Unload runs.
class CountingForm : public QWidget, public FormEvents
{
public:
    void formLoad() override { ++loads; }
    void formUnload() override { ++unloads; }
    int loads = 0;
    int unloads = 0;
    // Static because the tests read it after the window is gone, when its own unloads count can no
    // longer be reached.
    static inline int totalUnloads = 0;
    // The window's count joins the total only on destruction, so a test must wait for the window
    // to die before it reads totalUnloads.
    ~CountingForm() override { totalUnloads += unloads; }
};

// Counts the paint events of what it watches.
class PaintCounter : public QObject
{
public:
    int count = 0;
    // Installed on a widget with installEventFilter(), this sees each event before the widget
    // does.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints; true would swallow the paint that
        // is being counted.
        return false;
    }
};

// Two of the registry's places, each given a window that counts its Load and Unload runs.
constexpr FormName A = FormName::frmCalendar;
constexpr FormName B = FormName::frmAbout;

class TestRunTime : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, and before each data row of those that have
    // rows, so no row sees the windows of the one before.
    void init()
    {
        Forms::instance().reset();
        Forms::instance().define(A, [] { return new CountingForm; });
        Forms::instance().define(B, [] { return new CountingForm; });
        // Zeroed after the reset, since a window destroyed up to here adds its count to the total
        // in its destructor.
        CountingForm::totalUnloads = 0;
    }
    void cleanup() { Forms::instance().reset(); }

    void aWindowExistsAtMostOnce()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QWidget *first = forms.show(A);
        QWidget *again = forms.show(A);
        QCOMPARE(first, again);
        // A load count of 1 after two shows means the second show neither built a window nor ran
        // formLoad() again.
        QCOMPARE(static_cast<CountingForm *>(first)->loads, 1);
        // The window keeps the name it had in the old program.
        QCOMPARE(first->objectName(), QStringLiteral("frmCalendar"));
        QVERIFY(first->isVisible());
    }

    void hideKeepsTheWindowLoaded()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        auto *form = static_cast<CountingForm *>(forms.show(A));
        forms.hide(A);
        QVERIFY(!form->isVisible());
        // The registry must still hand out the same pointer while the window is hidden; only then
        // is the next show a reuse, with loads still at 1.
        QCOMPARE(forms.form(A), form);
        QCOMPARE(static_cast<CountingForm *>(forms.show(A))->loads, 1);
    }

    void unloadRunsUnloadAndAShowCreatesAfresh()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        // QPointer turns null when the window is destroyed, which makes the deletion observable
        // without touching a dead object.
        QPointer<QWidget> first = forms.show(A);
        forms.unload(A);
        // Checked without waiting: the registry must forget the window at once, even if the object
        // itself is deleted later from the event loop.
        QVERIFY(!forms.isLoaded(A));
        // QTRY_VERIFY keeps processing events until the pointer is null, which gives a deferred
        // deletion its chance to run. The total on the next line is complete only after this.
        QTRY_VERIFY(first.isNull());
        QCOMPARE(CountingForm::totalUnloads, 1);
        auto *second = static_cast<CountingForm *>(forms.show(A));
        QCOMPARE(second->loads, 1);
    }

    void theCloseBoxUnloads()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QPointer<QWidget> form = forms.show(A);
        // close() sends the same close event as the title bar's box, so the unload has to follow
        // from that event and not from a call to unload().
        form->close();
        QVERIFY(!forms.isLoaded(A));
        QTRY_VERIFY(form.isNull());
        QCOMPARE(CountingForm::totalUnloads, 1);
    }

    void destroyAllSkipsUnload()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QPointer<QWidget> a = forms.show(A);
        QPointer<QWidget> b = forms.show(B);
        forms.destroyAll();
        QTRY_VERIFY(a.isNull() && b.isNull());
        // The wait above gives this zero its meaning: both destructors have run by now, so a
        // formUnload() in either window would have shown up in the total.
        QCOMPARE(CountingForm::totalUnloads, 0);
    }

    void aModalShowReturnsWhenHiddenOrUnloaded_data()
    {
        QTest::addColumn<bool>("unload");
        QTest::newRow("hidden") << false;
        QTest::newRow("unloaded") << true;
    }

    void aModalShowReturnsWhenHiddenOrUnloaded()
    {
        // Each row ends the modal show in a different way: false hides the window, true unloads
        // it.
        QFETCH(bool, unload);
        // The real services: a nested event loop that a timer ends.
        Forms &forms = Forms::instance();
        bool wasModal = false;
        // The timer is armed before show(), which blocks, and fires inside the nested loop. The
        // lambda may capture the locals by reference because this function is still waiting in
        // show() when it runs.
        QTimer::singleShot(50, this, [&] {
            QWidget *form = forms.form(A);
            wasModal = form && form->isModal() && QApplication::activeModalWidget() == form;
            if (unload)
                forms.unload(A);
            else
                forms.hide(A);
        });
        forms.show(A, Modal);
        QVERIFY(wasModal);
        // A hidden window stays loaded and an unloaded one does not, so the expected value is the
        // opposite of the flag.
        QCOMPARE(forms.isLoaded(A), !unload);
    }

    void scriptedMessageBoxesAreAnsweredAndRecorded()
    {
        ScriptedRunTime runTime;
        // One answer is queued for two boxes. The first takes Yes; the second finds nothing queued
        // and gets No, the scripted reply here to a Yes/No box. Both calls are recorded, hence two
        // messages.
        runTime.answerNext(ResultYes);
        QCOMPARE(rt().msgBox(QStringLiteral("Sure?"), MsgYesNo, QStringLiteral("Caution!!!")),
            int(ResultYes));
        QCOMPARE(rt().msgBox(QStringLiteral("Sure?"), MsgYesNo), int(ResultNo));
        QCOMPARE(runTime.messages.size(), 2);
        QCOMPARE(runTime.messages.first().title, QStringLiteral("Caution!!!"));
    }

    void theRealMessageBox_data()
    {
        // Enum values travel as plain int, so the columns need no metatype of their own. The press
        // column is the Qt button to click, and result is the number msgBox() must return for it:
        // Ok gives 1, Yes 6 and No 7.
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("defaultButton");
        QTest::newRow("style 0, no title")
            << 0 << QString() << int(QMessageBox::Ok) << 1 << "Trovask" << int(QMessageBox::NoIcon)
            << int(QMessageBox::NoButton);
        QTest::newRow("style 4, Yes")
            << 4 << "Caution!!!" << int(QMessageBox::Yes) << 6 << "Caution!!!"
            << int(QMessageBox::NoIcon) << int(QMessageBox::Yes);
        QTest::newRow("style 4, No")
            << 4 << "Caution!!!" << int(QMessageBox::No) << 7 << "Caution!!!"
            << int(QMessageBox::NoIcon) << int(QMessageBox::Yes);
        QTest::newRow("style 16") << 16 << "Error!!" << int(QMessageBox::Ok) << 1 << "Error!!"
                                  << int(QMessageBox::Critical) << int(QMessageBox::NoButton);
        // The style is a sum of flags: the button set, the icon and the choice of default button.
        // The second button of Yes/No is No, so No is the expected default.
        QTest::newRow("Yes/No, No by default: Enter answers No")
            << (MsgYesNo | MsgCritical | MsgDefaultButton2) << QString() << int(QMessageBox::No)
            << 7 << "Trovask" << int(QMessageBox::Critical) << int(QMessageBox::No);
    }

    void theRealMessageBox()
    {
        QFETCH(int, style);
        QFETCH(QString, title);
        QFETCH(int, press);
        QFETCH(int, result);
        QFETCH(QString, expectedTitle);
        QFETCH(int, icon);
        QFETCH(int, defaultButton);
        QtRunTime real;
        QString seenTitle;
        // No icon or button has the value -1, so a lambda that never got as far as reading the box
        // shows up as a mismatch below.
        int seenIcon = -1;
        int seenDefault = -1;
        // msgBox() blocks in its own loop, so the box can be inspected and clicked only from a
        // timer armed beforehand. The properties are read before the click, which closes the box.
        QTimer::singleShot(50, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            seenTitle = box->windowTitle();
            seenIcon = box->icon();
            // defaultButton() is null when the box has no explicit default, and that case is
            // mapped to NoButton to match the rows.
            seenDefault = box->defaultButton() ? int(box->standardButton(box->defaultButton()))
                                               : int(QMessageBox::NoButton);
            box->button(static_cast<QMessageBox::StandardButton>(press))->click();
        });
        QCOMPARE(real.msgBox(QStringLiteral("Prompt"), style, title), result);
        QCOMPARE(seenTitle, expectedTitle);
        QCOMPARE(seenIcon, icon);
        QCOMPARE(seenDefault, defaultButton);
    }

    // A long step's progress: nothing while it has run less than a moment, then a small window
    // of the program's with the text and the bar, brought up to date and painted at each call;
    // a bar that keeps moving when the whole is unknown; a close box that does not stop the
    // step; gone at the end, and before a message box.
    void aLongStepShowsItsProgress()
    {
        QtRunTime real;
        const QString text
            = QStringLiteral("Wiping deleted and changed text from the card file...");
        // Looks the window up afresh on each call, since a pointer kept across endProgress() could
        // point to a destroyed window.
        const auto window = []() -> ProgressWindow * {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("frmProgress"))
                    return qobject_cast<ProgressWindow *>(widget);
            }
            return nullptr;
        };
        real.showProgress(text, 0, 1000);
        QVERIFY2(!window(), "shown before the step had run for a moment");
        // The first call started the delay; waiting 50 ms beyond it makes the next call the one
        // that must open the window.
        QTest::qWait(real.progressDelayMs() + 50);
        real.showProgress(text, 100, 1000);
        ProgressWindow *shown = window();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->windowTitle(), QStringLiteral("Trovask"));
        QCOMPARE(shown->text(), text);
        // Progress is held in thousandths: 100 of 1000 gives 100, and 600 of 1000 further down
        // gives 600.
        QCOMPARE(shown->permille(), 100);
        auto *label = shown->findChild<QLabel *>(QStringLiteral("lblProgress"));
        auto *bar = shown->findChild<QProgressBar *>(QStringLiteral("barProgress"));
        QVERIFY(label && bar);
        QCOMPARE(label->accessibleName(), text);
        QCOMPARE(bar->accessibleName(), text);
        QCOMPARE(shown->accessibleName(), QStringLiteral("Trovask"));

        // Each call paints the window before it returns.
        PaintCounter paints;
        bar->installEventFilter(&paints);
        real.showProgress(text, 600, 1000);
        QCOMPARE(shown->permille(), 600);
        QVERIFY(paints.count > 0);
        // Kept so that the next call has to add a paint of its own; comparing with zero again
        // would pass on the old ones.
        const int painted = paints.count;
        real.showProgress(text, 0, 0);
        // A whole of 0 means the length is unknown, and permille() reports that as -1 instead of a
        // share.
        QCOMPARE(shown->permille(), -1);
        QVERIFY(paints.count > painted);

        // Its close box leaves it up: the step goes on.
        QVERIFY(!shown->close());
        QVERIFY(shown->isVisible());
        real.endProgress();
        QVERIFY(!window());

        // A message box takes it away first.
        ScriptedRunTime scripted;
        scripted.showProgress(text, 1, 2);
        // The scripted run time shows the window on its first call, with no delay, so there is no
        // wait before this check.
        QVERIFY(window());
        scripted.msgBox(QStringLiteral("Prompt"), MsgOk, QString());
        QVERIFY(!window());
        // A new step waits its moment again.
        real.showProgress(text, 0, 10);
        // An earlier step has already outlasted the delay, so this would fail if endProgress()
        // left the old start time in force.
        QVERIFY(!window());
        real.endProgress();
    }

    void thePointerHoldsUntilSetAgain()
    {
        QtRunTime real;
        real.setMousePointer(PointerHourglass);
        // Qt keeps override cursors on a stack. Setting the same pointer twice must not push
        // twice, or the single reset below would leave an hourglass behind.
        real.setMousePointer(PointerHourglass);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        real.setMousePointer(PointerDefault);
        QVERIFY(!QApplication::overrideCursor());
        // A reset with no override in place must change nothing.
        real.setMousePointer(PointerDefault);
        QVERIFY(!QApplication::overrideCursor());
    }

    void todayTakesTheShortDateForm()
    {
        ScriptedRunTime runTime;
        QCOMPARE(rt().todayText(),
            QLocale::system().toString(QDate(2026, 12, 13), QLocale::ShortFormat));
    }

    void twipsFollowTheDpi_data()
    {
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<double>("twips");
        QTest::addColumn<int>("pixels");
        // An inch is 1440 twips, so at 96 dpi a pixel is 1440 / 96 = 15 twips and 8205 / 15 = 547
        // pixels. At 192 dpi a pixel is 7.5 twips, which doubles the count to 1094.
        QTest::newRow("96 dpi: 15 twips a pixel") << 96.0 << 8205.0 << 547;
        QTest::newRow("192 dpi") << 192.0 << 8205.0 << 1094;
        QTest::newRow("an inch at 120 dpi") << 120.0 << 1440.0 << 120;
    }

    void twipsFollowTheDpi()
    {
        QFETCH(qreal, dpi);
        QFETCH(double, twips);
        QFETCH(int, pixels);
        Twips::setDpi(dpi);
        QCOMPARE(Twips::toPixels(twips), pixels);
        QCOMPARE(Twips::fromPixels(pixels), pixels * 1440.0 / dpi);
        // The dpi is static and outlives the test, so the row's value is replaced here before
        // other code converts with it.
        Twips::setDpi(0);
    }
};

// Creates a QApplication, which widgets need, and runs the private slots. The moc include must
// follow because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestRunTime)
#include "tst_runtime.moc"
