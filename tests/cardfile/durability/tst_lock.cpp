/*
 * Checks that an open card file is locked against other processes until it is closed, that the
 * next open recovers from a killed writer, and that removed text is gone from the bytes on disk.
 * The holder lives in the test process, while the probes are child processes: the sqlite3 tool,
 * cat, and this same executable started with --open. main therefore has two roles, and its
 * arguments decide which one runs before any application object exists. The tests share no state;
 * they open a file, act on it, probe it from outside, then close it.
 */
#include "CardWindow.h"
#include "DataGrid.h"
#include "DriverProcess.h"
#include "EditCheck.h"
#include "SqliteCardFile.h"
#include "TempCardFile.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTableView>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

// What the sqlite3 command-line tool says when it reads the file.
QString cliRead(const QString &path)
{
    QProcess cli;
    cli.start(QStringLiteral("sqlite3"),
        { QStringLiteral("-readonly"), path, QStringLiteral("SELECT count(*) FROM Contacts;") });
    // This is also false when the tool could not be started, so a machine without sqlite3 gets
    // this text and fails the checks that look for "database is locked".
    if (!cli.waitForFinished(30000))
        return QStringLiteral("<sqlite3 hung>");
    // Error text and result are joined, so one string serves both outcomes: a refused read
    // contains SQLite's message, a clean one is the bare count, such as "199".
    return QString::fromLocal8Bit(cli.readAllStandardError() + cli.readAllStandardOutput())
        .trimmed();
}

// What the user does in the window while the file is held.
enum class Feature {
    Opening,
    AddUpdate,
    Update,
    SaveOnLeaving,
    NavigationButtons,
    GridClicks,
    SwitchTable,
    TableFailsToOpen,
    Cancel,
    Delete,
    AddSaveOnLeaving,
};

// What a second copy's store reports at opening, from another process.
QString secondCopy(const QString &path)
{
    QProcess other;
    // The child goes through the --open branch of main, which prints either "0 opened" or the
    // error number and its text.
    other.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--open"), path });
    if (!other.waitForFinished(30000))
        return QStringLiteral("<second copy hung>");
    return QString::fromUtf8(other.readAllStandardOutput()).trimmed();
}

// The bytes of the card file and of its journal, if there is one.
QByteArray filesOnDisk(const QString &path)
{
    QByteArray bytes;
    for (const QString &name : { path, path + QStringLiteral("-journal") }) {
        // Looks at the name without opening the file, so the check cannot disturb a lock held by
        // this process.
        if (!QFileInfo::exists(name))
            continue;
        QProcess cat;
        cat.start(QStringLiteral("cat"), { name });
        cat.waitForFinished(30000);
        bytes += cat.readAllStandardOutput();
    }
    return bytes;
}

} // namespace

// Lets the enum travel through addColumn and QFETCH as a QVariant. It has to stand at global
// scope, outside the unnamed namespace, because it specialises a Qt template.
Q_DECLARE_METATYPE(Feature)

// The card file is held for one copy of the program from opening to closing, whatever the
// program does meanwhile, and a copy killed mid-write leaves nothing the next one cannot
// open at once. And what is deleted is gone from the file.
class TestLock : public QObject
{
    Q_OBJECT

private slots:
    void aSecondCopyIsToldTheFileIsInUse()
    {
        TempCardFile file;
        // What starting a second copy costs when the file is free: it opens and closes it.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(secondCopy(file.path()), QStringLiteral("0 opened"));
        // The baseline includes the cost of starting a process, so the limit below scales with the
        // machine: if a free file takes 300 ms, a refusal must come in under 1300 ms.
        const qint64 free = timer.elapsed();
        RecordStore holder;
        holder.setDatabaseName(file.path());
        // The lock is taken here and must last until holder.close(); both probes in between depend
        // on it.
        QVERIFY(holder.refresh());
        timer.restart();
        const QString second = secondCopy(file.path());
        const qint64 took = timer.elapsed();
        QCOMPARE(second,
            QStringLiteral("%1 %2")
                .arg(int(RecordStore::ErrInUse))
                .arg(RecordStore::errorText(RecordStore::ErrInUse)));
        QVERIFY(second.contains(QLatin1String("in use")));
        // Refused at once, not after waiting for the lock to come free.
        QVERIFY2(took < free + 1000,
            qPrintable(QStringLiteral("refused after %1 ms; a free file opens in %2 ms")
                           .arg(took)
                           .arg(free)));
        const QString cli = cliRead(file.path());
        // The sqlite3 tool knows nothing of RecordStore, so its refusal shows that the lock is one
        // any SQLite client respects.
        QVERIFY2(cli.contains(QLatin1String("database is locked")), qPrintable(cli));
        qInfo("lock: a second copy was refused in %lld ms (it opens a free file in %lld ms) with"
              " \"%s\"; sqlite3 said \"%s\"",
            took, free, qPrintable(RecordStore::errorText(RecordStore::ErrInUse)), qPrintable(cli));
        holder.close();
        QVERIFY(!cliRead(file.path()).contains(QLatin1String("locked")));
        QCOMPARE(secondCopy(file.path()), QStringLiteral("0 opened"));
    }

    void everyFeatureKeepsTheLock_data()
    {
        QTest::addColumn<Feature>("feature");
        QTest::newRow("opening") << Feature::Opening;
        QTest::newRow("Add + Update") << Feature::AddUpdate;
        QTest::newRow("Update") << Feature::Update;
        QTest::newRow("save on leaving") << Feature::SaveOnLeaving;
        QTest::newRow("navigation buttons") << Feature::NavigationButtons;
        QTest::newRow("grid rows and clicks") << Feature::GridClicks;
        QTest::newRow("switch table") << Feature::SwitchTable;
        QTest::newRow("a table that fails to open") << Feature::TableFailsToOpen;
        QTest::newRow("Cancel") << Feature::Cancel;
        QTest::newRow("Delete") << Feature::Delete;
        QTest::newRow("Add + save on leaving") << Feature::AddSaveOnLeaving;
    }

    void everyFeatureKeepsTheLock()
    {
        QFETCH(Feature, feature);
        // Declared before the window, so the directory is removed only after the window has been
        // destroyed.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        // The expected values below rest on three seeded records: adding one gives 4, deleting one
        // leaves 2.
        QVERIFY(CardWindow::seed(path));
        CardWindow window(dir.path());
        QVERIFY(window.ready());
        const auto edit = [&](CardWindow::Edit kind) {
            window.prepare(kind);
            window.commit(kind);
        };
        // The cases with an action also check its outcome; otherwise the lock probes after the
        // switch could pass although the action had done nothing.
        switch (feature) {
        case Feature::Opening:
            break;
        case Feature::AddUpdate:
            edit(CardWindow::Add);
            QCOMPARE(window.caption(), QStringLiteral("Record 4 of 4"));
            break;
        case Feature::Update:
            edit(CardWindow::Update);
            QVERIFY(!window.store()->isChanged());
            break;
        case Feature::SaveOnLeaving:
            edit(CardWindow::Leave);
            // Still three records, and the position has moved from 1 to 2: the edit was saved by
            // moving on, not by adding.
            QCOMPARE(window.caption(), QStringLiteral("Record 2 of 3"));
            break;
        case Feature::AddSaveOnLeaving:
            edit(CardWindow::AddLeave);
            // The count of 4 shows that the new record was saved, although the window now stands
            // on another one.
            QCOMPARE(window.caption(), QStringLiteral("Record 1 of 4"));
            break;
        case Feature::Delete:
            edit(CardWindow::Delete);
            QCOMPARE(window.store()->recordCount(), 2);
            break;
        case Feature::Cancel:
            window.click("cmdAdd");
            window.click("cmdCancel");
            QVERIFY(!window.store()->isAdding());
            break;
        case Feature::NavigationButtons:
            // With three records the positions run 3, 2, 1, 2, so the caption must end at the
            // second.
            for (const char *button : { "Data1Last", "Data1Previous", "Data1First", "Data1Next" })
                window.click(button);
            QCOMPARE(window.caption(), QStringLiteral("Record 2 of 3"));
            break;
        case Feature::GridClicks: {
            QTableView *view = static_cast<DataGrid *>(window.child("DBGrid"))->view();
            // Row 2 is the third record, counted from zero. It has to be scrolled into view first,
            // because the click goes to its place inside the viewport.
            view->scrollToBottom();
            const QRect third = view->visualRect(view->model()->index(2, 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third.center());
            QCOMPARE(window.text("txtFields0"), QStringLiteral("Castellane"));
            break;
        }
        case Feature::SwitchTable: {
            auto *selector = static_cast<QComboBox *>(window.child("Combo1"));
            selector->setFocus();
            QTest::keyClick(selector, Qt::Key_Down);
            QTest::keyClick(selector, Qt::Key_Down);
            QCOMPARE(window.store()->recordSource(), QStringLiteral("Sources"));
            break;
        }
        case Feature::TableFailsToOpen:
            window.store()->setRecordSource(QStringLiteral("Missing"));
            // The refresh fails and leaves no record set, yet the probes below still expect the
            // file to be held: the lock must not depend on a table being open.
            QVERIFY(!window.store()->refresh());
            QVERIFY(!window.store()->hasRecordSet());
            break;
        }
        // Delete asks its question, a Yes/No one that the scripted Yes answered; nothing else
        // says a word.
        if (feature == Feature::Delete) {
            QCOMPARE(window.rt().messages.size(), 1);
            const ScriptedRunTime::Message &asked = window.rt().messages.first();
            QVERIFY2(
                asked.prompt.startsWith(QLatin1String("Are you sure you want to delete  BROOKS")),
                qPrintable(asked.prompt));
            // Only the low three bits are compared with MsgYesNo, so other bits set in the style
            // do not matter.
            QCOMPARE(asked.style & 0x7, int(MsgYesNo));
            QCOMPARE(asked.title, QStringLiteral("Caution!!!"));
        } else {
            QCOMPARE(window.rt().messages.size(), 0);
        }
        const QString cli = cliRead(path);
        QVERIFY2(cli.contains(QLatin1String("database is locked")), qPrintable(cli));
        QVERIFY(secondCopy(path).startsWith(QString::number(int(RecordStore::ErrInUse))));
        window.unload();
        QVERIFY2(!cliRead(path).contains(QLatin1String("locked")), "closing lets the file go");
    }

    void aKilledCopyLeavesAHotJournalTheNextStartRollsBack()
    {
        // Kills at random moments until enough of them have landed mid-write.
        TempCardFile file;
        // The fixed seed repeats the same driver seeds and delays on every run; where a kill lands
        // still varies with the machine's speed.
        QRandomGenerator random(20261213u);
        // The ids found in the file after the previous round, the baseline for judging the next
        // one.
        QSet<qint64> held;
        int kills = 0;
        int hot = 0;
        // Stops at ten hot journals or after 400 kills. As hot grows by at most one a round, the
        // final comparison with 10 fails only when the kills ran out first.
        while (hot < 10 && kills < 400) {
            ++kills;
            DriverProcess driver;
            // Each round starts its ids a million further on, 1000000 then 2000000, to keep the
            // rounds apart. The driver then runs for 0 to 19999 microseconds before the kill.
            QVERIFY(driver.start(file.path(), random.generate(), qint64(kills) * 1000000));
            ::usleep(useconds_t(random.bounded(0, 20000)));
            const EditCheck::Log log = driver.kill();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            // Must be read after the kill and before the store opens the file, since that open
            // rolls the journal back and removes the evidence.
            const bool wasHot = EditCheck::hotJournal(file.path());

            RecordStore next;
            next.setDatabaseName(file.path());
            QVERIFY2(next.refresh(), qPrintable(RecordStore::errorText(next.lastError())));
            QVERIFY2(cliRead(file.path()).contains(QLatin1String("database is locked")),
                "the next start holds the file");
            next.close();
            QVERIFY(!EditCheck::hotJournal(file.path()));
            const EditCheck::FileState state = EditCheck::FileState::read(file.path());
            QVERIFY(state.intact);
            QCOMPARE(state.torn, 0);
            const EditCheck::Verdict verdict = EditCheck::compare(held, log, state.ids, wasHot);
            QCOMPARE(verdict.lost, 0);
            QCOMPARE(verdict.stray, 0);
            // Without this the next comparison would start from a stale baseline that lacks this
            // round's records.
            held = state.ids;
            hot += wasHot ? 1 : 0;
        }
        qInfo("lock: %d of %d kill -9 left a hot journal; each next start opened at once and"
              " rolled it back, nothing lost",
            hot, kills);
        QCOMPARE(hot, 10);
    }

    // Closing after a delete writes the file afresh beside it and renames it into place: the
    // file under the name is held all the while, the old one until the new one is in place and
    // the new one until the old one is let go. Looked at from other processes at each step.
    void theWipeAtCloseKeepsTheLock()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 200));
        auto backend = std::make_unique<SqliteCardFile>();
        QStringList steps;
        // Set before the backend is moved into the store, while it is still reachable here. The
        // callback runs during store.close() and uses file and steps by reference; both are
        // declared before the store and so outlive it. A failed check returns from the lambda
        // only: the close goes on, but the test is marked as failed.
        backend->setBeforeWipeStep([&](const char *step) {
            steps << QLatin1String(step);
            const QString cli = cliRead(file.path());
            QVERIFY2(cli.contains(QLatin1String("database is locked")),
                qPrintable(QStringLiteral("at %1: %2").arg(QLatin1String(step), cli)));
            QVERIFY2(
                secondCopy(file.path()).startsWith(QString::number(int(RecordStore::ErrInUse))),
                step);
        });
        RecordStore store(std::move(backend));
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        QVERIFY(store.moveTo(100));
        QVERIFY(store.deleteRecord());
        store.close();
        QCOMPARE(store.lastError(), int(RecordStore::ErrNone));
        // Also proves that the callback ran at all; had it never been called, the lock checks
        // inside it would have been skipped silently.
        QCOMPARE(steps,
            QStringList({ QStringLiteral("copy"), QStringLiteral("rename"), QStringLiteral("sync"),
                QStringLiteral("synced") }));
        QVERIFY2(!cliRead(file.path()).contains(QLatin1String("locked")), "closing lets it go");
        // 200 records less the deleted one, read by another program from the file now under the
        // name.
        QCOMPARE(cliRead(file.path()), QStringLiteral("199"));
    }

    void deletedTextDoesNotLinger_data()
    {
        QTest::addColumn<bool>("deleteRecord");
        QTest::newRow("a deleted record") << true;
        QTest::newRow("an overwritten note") << false;
    }

    void deletedTextDoesNotLinger()
    {
        QFETCH(bool, deleteRecord);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 20));
        const QString secret = QStringLiteral("Witness-Halvorsen-");
        {
            RecordStore store;
            store.setDatabaseName(file.path());
            QVERIFY(store.refresh());
            QVERIFY(store.addNew());
            store.setField(RecordStore::Name, secret + QStringLiteral("name"));
            // Long enough to spill onto overflow pages.
            store.setField(RecordStore::Memo, secret.repeated(800));
            // The text has to be saved first, so that there is something in the file for the next
            // step to remove.
            QVERIFY(store.updateRecord());
            if (deleteRecord) {
                // Acts on the record just added, which is still the current one.
                QVERIFY(store.deleteRecord());
            } else {
                store.setField(RecordStore::Name, QStringLiteral("Renamed"));
                store.setField(RecordStore::Memo, QStringLiteral("Nothing to see"));
                QVERIFY(store.updateRecord());
            }
            // While the file is held, read by another process: a descriptor of our own would
            // drop the lock when closed.
            QCOMPARE(filesOnDisk(file.path()).count(secret.toUtf8()), 0);
            store.close();
        }
        const QByteArray content = filesOnDisk(file.path());
        // Guards the next check: an empty or failed read would also contain the marker zero times.
        QVERIFY(content.contains("Card 20"));
        QCOMPARE(content.count(secret.toUtf8()), 0);
    }
};

int main(int argc, char *argv[])
{
    // Handled before QApplication is created, as this role needs no widgets and no display.
    if (argc == 3 && qstrcmp(argv[1], "--open") == 0) {
        // A second copy: opens the file as the program does at start and says what it got.
        QCoreApplication app(argc, argv);
        RecordStore store;
        int got = 0;
        QObject::connect(&store, &RecordStore::error, [&](int number, int *response) {
            got = number;
            *response = 0;
        });
        store.setDatabaseName(QString::fromLocal8Bit(argv[2]));
        store.openAtStart();
        // The outcome goes out as text alone; the exit code is 0 even when the file was refused,
        // so callers must read the output.
        fputs(qPrintable(got ? QStringLiteral("%1 %2").arg(got).arg(RecordStore::errorText(got))
                             : QStringLiteral("0 opened")),
            stdout);
        return 0;
    }
    QApplication app(argc, argv);
    TestLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lock.moc"
