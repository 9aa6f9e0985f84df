#include "CardWindowTest.h"
#include "DataControl.h"
#include "DataGrid.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

// Every way a user touches the grid, on the real card window: the grid's marked row is the
// store's current record afterwards. A way either moves the store (busy pointer before, the
// position after) or moves nothing.
class TestDataGrid : public CardWindowTest<>
{
    Q_OBJECT

    static constexpr int Records = 40;

    QTableView *view() const { return child<DataGrid>("DBGrid")->view(); }
    RecordStore *store() const { return m_window->store(); }
    QString nameBox() const { return child<QLineEdit>("txtFields0")->text(); }
    static QString nameOf(int row)
    {
        return row == Records - 5 ? QStringLiteral("Zzzzq Quarry")
                                  : QStringLiteral("Card %1").arg(row + 1);
    }
    QPoint cell(int row, int column) const
    {
        return view()->visualRect(view()->model()->index(row, column)).center();
    }
    QPoint selector(int row) const
    {
        QHeaderView *rows = view()->verticalHeader();
        return QPoint(
            rows->width() / 2, rows->sectionViewportPosition(row) + rows->sectionSize(row) / 2);
    }
    void wheel(int steps)
    {
        QWidget *viewport = view()->viewport();
        const QPointF at = cell(1, 0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }

    // The grid marks one row, the store's record, and the boxes and the bar show it.
    void checkGridOn(int row)
    {
        QCOMPARE(view()->currentIndex().row(), row);
        QCOMPARE(store()->absolutePosition(), qint64(row));
        QCOMPARE(view()->selectionModel()->selectedRows().size(), 1);
        QVERIFY(view()->selectionModel()->isRowSelected(row, {}));
        QCOMPARE(nameBox(), nameOf(row));
        QCOMPARE(m_window->findChild<DataControl *>()->caption(),
            QStringLiteral("Record %1 of %2").arg(row + 1).arg(Records));
    }

    // Carries out one way of touching the grid, written as words: "cell ROW COLUMN",
    // "selector ROW", "drag FROM TO", "dragselector FROM TO", "wheel STEPS", "header",
    // "click MODIFIER ROW", "keys KEY...", "type TEXT".
    void touch(const QString &way)
    {
        const QStringList words = way.split(QLatin1Char(' '));
        const QString what = words.first();
        const auto arg = [&](int i) { return words.value(i).toInt(); };
        QWidget *viewport = view()->viewport();
        QWidget *rows = view()->verticalHeader()->viewport();
        if (what == QLatin1String("cell")) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(arg(1), arg(2)));
        } else if (what == QLatin1String("right")) {
            QTest::mouseClick(viewport, Qt::RightButton, {}, cell(arg(1), 0));
        } else if (what == QLatin1String("selector")) {
            QTest::mouseClick(rows, Qt::LeftButton, {}, selector(arg(1)));
        } else if (what == QLatin1String("drag") || what == QLatin1String("dragselector")) {
            const bool inCells = what == QLatin1String("drag");
            QWidget *target = inCells ? viewport : rows;
            const auto at = [&](int row) { return inCells ? cell(row, 0) : selector(row); };
            QTest::mousePress(target, Qt::LeftButton, {}, at(arg(1)));
            for (int row = arg(1); row <= arg(2); ++row)
                QTest::mouseMove(target, at(row) + QPoint(0, 2));
            QTest::mouseRelease(target, Qt::LeftButton, {}, at(arg(2)));
        } else if (what == QLatin1String("wheel")) {
            wheel(arg(1));
        } else if (what == QLatin1String("header")) {
            QHeaderView *columns = view()->horizontalHeader();
            QTest::mouseClick(columns->viewport(), Qt::LeftButton, {},
                QPoint(columns->sectionPosition(1) + 10, columns->height() / 2));
        } else if (what == QLatin1String("click")) {
            const Qt::KeyboardModifier modifier
                = words.at(1) == QLatin1String("ctrl") ? Qt::ControlModifier : Qt::ShiftModifier;
            QTest::mouseClick(viewport, Qt::LeftButton, modifier, cell(arg(2), 0));
        } else if (what == QLatin1String("keys")) {
            view()->setFocus();
            for (int i = 1; i < words.size(); ++i) {
                const QKeySequence key(words.at(i));
                QTest::keyClick(view(), key[0].key(), key[0].keyboardModifiers());
            }
        } else if (what == QLatin1String("type")) {
            view()->setFocus();
            QTest::keyClicks(view(), words.mid(1).join(QLatin1Char(' ')));
        } else {
            QFAIL(qPrintable(QStringLiteral("no such way: ") + way));
        }
    }

private slots:
    void init()
    {
        QStringList rows;
        for (int i = 0; i < Records; ++i)
            rows << QStringLiteral("('%1','555-%2','','','')").arg(nameOf(i)).arg(1000 + i);
        QVERIFY(openWindow(QStringLiteral("INSERT INTO \"Contacts\" VALUES ") + rows.join(',')));
        checkGridOn(0);
    }
    void cleanup() { closeWindow(); }

    void everyWayKeepsTheGridOnTheStoresRecord_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("row"); // -1: a page or more down, short of the last record
        QTest::addColumn<bool>("moves"); // the store leaves its record at least once
        QTest::newRow("click in the Name column") << "cell 3 0" << 3 << true;
        QTest::newRow("click in the Phone column") << "cell 3 1" << 3 << true;
        QTest::newRow("right click") << "right 2" << 2 << true;
        QTest::newRow("click in the record selector") << "selector 3" << 3 << true;
        QTest::newRow("drag across rows") << "drag 1 4" << 4 << true;
        QTest::newRow("drag down the record selector") << "dragselector 1 4" << 4 << true;
        QTest::newRow("wheel down") << "wheel 3" << 0 << false;
        QTest::newRow("wheel up") << "wheel -3" << 0 << false;
        QTest::newRow("click on a column header") << "header" << 0 << false;
        QTest::newRow("ctrl+click on the marked row") << "click ctrl 0" << 0 << false;
        QTest::newRow("ctrl+click on another row") << "click ctrl 2" << 2 << true;
        QTest::newRow("shift+click") << "click shift 2" << 2 << true;
        QTest::newRow("Down") << "keys Down" << 1 << true;
        QTest::newRow("Down Down Up") << "keys Down Down Up" << 1 << true;
        QTest::newRow("Page Down") << "keys PgDown" << -1 << true;
        QTest::newRow("Page Down, Page Up") << "keys PgDown PgUp" << 0 << true;
        QTest::newRow("Ctrl+End") << "keys Ctrl+End" << Records - 1 << true;
        QTest::newRow("Ctrl+End, Ctrl+Home") << "keys Ctrl+End Ctrl+Home" << 0 << true;
        QTest::newRow("End, Home move along the row") << "keys Down End Home" << 1 << true;
        QTest::newRow("Shift+Down") << "keys Shift+Down Shift+Down" << 2 << true;
        QTest::newRow("Shift+Ctrl+End") << "keys Shift+Ctrl+End" << Records - 1 << true;
        QTest::newRow("Shift+Page Down") << "keys Shift+PgDown" << -1 << true;
        QTest::newRow("Ctrl+Down") << "keys Ctrl+Down" << 1 << true;
        QTest::newRow("Space, Ctrl+Space") << "keys Down Space Ctrl+Space" << 1 << true;
        QTest::newRow("typed letters go to the name") << "type Zzzzq" << Records - 5 << true;
        QTest::newRow("a typed letter goes to the next name with it") << "type c" << 1 << true;
        QTest::newRow("typed digits no name begins with") << "type 50" << 0 << false;
    }
    void everyWayKeepsTheGridOnTheStoresRecord()
    {
        QFETCH(QString, way);
        QFETCH(int, row);
        QFETCH(bool, moves);
        const int pointerChanges = m_rt->pointerHistory.size();
        touch(way);
        if (row < 0) {
            row = view()->currentIndex().row();
            QVERIFY2(row > 1 && row < Records - 1, qPrintable(QString::number(row)));
        }
        checkGridOn(row);
        const QList<int> changes = m_rt->pointerHistory.mid(pointerChanges);
        if (!moves) {
            // Nothing moved: the store left no record.
            QCOMPARE(changes, QList<int>());
        } else {
            // Each move: the busy pointer on leaving, the normal one once the record is shown.
            QVERIFY(!changes.isEmpty());
            QCOMPARE(changes.size() % 2, 0);
            for (int i = 0; i < changes.size(); i += 2) {
                QCOMPARE(changes.at(i), int(PointerHourglass));
                QCOMPARE(changes.at(i + 1), int(PointerDefault));
            }
        }
        QVERIFY(m_rt->messages.isEmpty());
    }

    // When the store cannot leave its record (the typed change cannot be saved because the
    // file has gone), the grid goes back to that record whichever way it was asked to move.
    void aRefusedMovePutsTheGridBack_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("click in a cell") << "cell 3 0";
        QTest::newRow("click in the record selector") << "selector 3";
        QTest::newRow("drag across rows") << "drag 0 3";
        QTest::newRow("Down") << "keys Down";
        QTest::newRow("Ctrl+End") << "keys Ctrl+End";
    }
    void aRefusedMovePutsTheGridBack()
    {
        QFETCH(QString, way);
        auto *name = m_window->findChild<QLineEdit *>("txtFields0");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral(" (kept)"));
        QVERIFY(QFile::remove(m_file->path()));
        touch(way);
        QVERIFY(!m_rt->messages.isEmpty());
        QCOMPARE(view()->currentIndex().row(), 0);
        QCOMPARE(store()->absolutePosition(), qint64(0));
        QCOMPARE(view()->selectionModel()->selectedRows().size(), 1);
        QVERIFY(view()->selectionModel()->isRowSelected(0, {}));
        QCOMPARE(nameBox(), QStringLiteral("Card 1 (kept)"));
    }

    // Letters typed in the grid go to the next card whose name begins with them, from the
    // current card on and round the end, case and accents aside; a pause begins a new prefix,
    // the same letter again goes on to the next card with it, and a longer prefix keeps the
    // current card while it still matches. Each keystroke is a move like any other.
    void typedLettersGoToTheNextNameBeginningWithThem_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("typed"); // "|" is a pause
        QTest::addColumn<QList<int>>("rows"); // after each letter
        QTest::newRow("a letter, accents aside") << 0 << "e" << QList<int> { 1 };
        QTest::newRow("a longer prefix keeps the card while it matches")
            << 0 << "emm" << QList<int> { 1, 1, 3 };
        QTest::newRow("the same letter again goes on") << 0 << "eee" << QList<int> { 1, 3, 4 };
        QTest::newRow("round the end") << 7 << "a" << QList<int> { 0 };
        QTest::newRow("round the end, past the first") << 7 << "e" << QList<int> { 1 };
        QTest::newRow("without a pause, one prefix") << 0 << "eb" << QList<int> { 1, 7 };
        QTest::newRow("a pause begins a new prefix") << 0 << "e|b" << QList<int> { 1, 2 };
        QTest::newRow("capitals aside") << 0 << "EB" << QList<int> { 1, 7 };
        QTest::newRow("an umlaut in the name") << 0 << "o" << QList<int> { 6 };
        QTest::newRow("an accent typed")
            << 0 << QString::fromUtf8("\xc3\x89m") << QList<int> { 1, 1 };
        QTest::newRow("diaeresis at the end") << 0 << "zoe" << QList<int> { 5, 5, 5 };
        QTest::newRow("nothing begins so: no move") << 2 << "q" << QList<int> { 2 };
        QTest::newRow("a prefix that stops matching stays") << 0 << "abx" << QList<int> { 0, 0, 0 };
    }
    void typedLettersGoToTheNextNameBeginningWithThem()
    {
        QFETCH(int, from);
        QFETCH(QString, typed);
        QFETCH(QList<int>, rows);
        closeWindow();
        const QStringList names { "Abbot", "Émile Zola", "Baker", "emma", "Eliot", "Zoë", "Ölberg",
            "ebony" };
        QStringList values;
        for (const QString &name : names)
            values << QStringLiteral("('%1','','','','')").arg(name);
        QVERIFY(openWindow(QStringLiteral("INSERT INTO \"Contacts\" VALUES ") + values.join(',')));
        const int interval = QApplication::keyboardInputInterval();
        const auto restore
            = qScopeGuard([interval] { QApplication::setKeyboardInputInterval(interval); });
        // Long enough that no letter of a prefix is taken for a pause on a busy machine; the
        // letters are sent one straight after the other.
        QApplication::setKeyboardInputInterval(1000);
        QVERIFY(store()->moveTo(from));
        view()->setFocus();
        int next = 0;
        for (const QChar letter : typed) {
            if (letter == QLatin1Char('|')) {
                QTest::qWait(1300);
                continue;
            }
            const int pointerChanges = m_rt->pointerHistory.size();
            const int before = view()->currentIndex().row();
            QTest::keyClick(view(), letter.toLatin1());
            const int row = rows.at(next++);
            QCOMPARE(view()->currentIndex().row(), row);
            QCOMPARE(store()->absolutePosition(), qint64(row));
            QCOMPARE(nameBox(), names.at(row));
            QCOMPARE(m_window->findChild<DataControl *>()->caption(),
                QStringLiteral("Record %1 of %2").arg(row + 1).arg(names.size()));
            // A move like any other, or none at all.
            QCOMPARE(m_rt->pointerHistory.mid(pointerChanges),
                row == before ? QList<int>() : (QList<int> { PointerHourglass, PointerDefault }));
        }
        QCOMPARE(next, rows.size());
        QVERIFY(m_rt->messages.isEmpty());
    }

    // While a new record is being added no row of the grid is the store's: tabbing into the
    // grid marks none.
    void theGridMarksNoRowWhileANewRecordIsAdded()
    {
        QTest::mouseClick(m_window->findChild<QWidget *>(QStringLiteral("cmdAdd")), Qt::LeftButton);
        QCOMPARE(store()->absolutePosition(), qint64(-1));
        QVERIFY(store()->isAdding());
        view()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(view()->hasFocus());
        // The toolkit marks a first row as the grid takes the focus; the grid puts it back on
        // the store's record in a call it queues, which this delivers.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!view()->currentIndex().isValid());
        QVERIFY(view()->selectionModel()->selectedRows().isEmpty());
        QVERIFY(store()->isAdding());
    }
};

QTEST_MAIN(TestDataGrid)
#include "tst_datagrid.moc"
