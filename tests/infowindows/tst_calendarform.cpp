/*
 * Shows the calendar window through the form registry and checks its stored sizes, the date it
 * selects on loading and how long a picked date lasts. Each test makes its ScriptedRunTime before
 * the form is shown, because the form takes today's date from it while loading. The registry is
 * emptied before and after each test, so no window carries over.
 */
#include "CalendarForm.h"
#include "Forms.h"
#include "ScriptedRunTime.h"
#include "Twips.h"

#include <QCalendarWidget>
#include <QPointer>
#include <QTableView>
#include <QTest>

namespace {
const FormName Name = FormName::frmCalendar;

QCalendarWidget *calendarOf(QWidget *form)
{
    return form->findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
}
} // namespace

class TestCalendarForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Twips::setDpi(96); }
    void cleanupTestCase() { Twips::setDpi(0); }
    void init()
    {
        Forms::instance().reset();
        Forms::instance().define(Name, [] { return new CalendarForm; });
    }
    void cleanup() { Forms::instance().reset(); }

    void theWindowKeepsItsStoredSizesAndCutsOffTheCalendarsFoot()
    {
        ScriptedRunTime runTime;
        QWidget *form = Forms::instance().show(Name);
        QCOMPARE(form->windowTitle(), QStringLiteral("Calendar"));
        QCOMPARE(form->geometry(), Twips::rect(1140, 1515, 6690, 4140));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form->windowIcon().isNull());
        QCalendarWidget *calendar = calendarOf(form);
        QVERIFY(calendar);
        QCOMPARE(calendar->geometry(), Twips::rect(720, 120, 5175, 4095));
        // At 96 dpi the window is 276 pixels high and the calendar runs from row 8 to row 280, so
        // its last rows are cut off.
        QVERIFY(calendar->geometry().bottom() >= form->height());
        QCOMPARE(calendar->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(calendar->accessibleName(), QStringLiteral("Calendar"));
    }

    void loadSelectsTodayAndShowsItsMonth()
    {
        ScriptedRunTime runTime;
        // Has to be set before show(), which is when the form reads the date.
        runTime.date = QDate(2027, 2, 28);
        QCalendarWidget *calendar = calendarOf(Forms::instance().show(Name));
        QCOMPARE(calendar->selectedDate(), QDate(2027, 2, 28));
        QCOMPARE(calendar->yearShown(), 2027);
        QCOMPARE(calendar->monthShown(), 2);
    }

    void aPickedDateStaysWhileLoadedAndTodayReturnsAfterClosing()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QWidget *form = forms.show(Name);
        QCalendarWidget *calendar = calendarOf(form);
        auto *days = calendar->findChild<QTableView *>();
        QVERIFY(days);
        // The key goes to the table inside the calendar widget, which moves the selection on by
        // one day.
        days->setFocus();
        QTest::keyClick(days, Qt::Key_Right);
        const QDate picked = runTime.date.addDays(1);
        QCOMPARE(calendar->selectedDate(), picked);

        // The window left open across midnight, and Options / Calendar chosen again.
        runTime.date = runTime.date.addDays(2);
        // Today is now two days on and the picked date one, so the check tells a kept selection
        // from a reselected today.
        QCOMPARE(forms.show(Name), form);
        QCOMPARE(calendar->selectedDate(), picked);

        QPointer<QWidget> guard(form);
        form->close();
        // close() takes the form out of the registry at once; the object itself is deleted later.
        QVERIFY(!forms.isLoaded(Name));
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(calendarOf(forms.show(Name))->selectedDate(), runTime.date);
    }
};

QTEST_MAIN(TestCalendarForm)
#include "tst_calendarform.moc"
