#include "CardWindow.h"
#include "FaultVfs.h"
#include "SqliteCardFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_DECLARE_METATYPE(CardWindow::Edit)
Q_DECLARE_METATYPE(FaultVfs::Mode)

namespace {

// Set in main() while the process still has one thread: mounts made here stay private to it.
bool privateMounts = false;
QString mountRefusal;

const char *editName(CardWindow::Edit edit)
{
    switch (edit) {
    case CardWindow::Update:
        return "Update";
    case CardWindow::Leave:
        return "save on leaving";
    case CardWindow::Add:
        return "Add + Update";
    case CardWindow::AddLeave:
        return "Add + save on leaving";
    case CardWindow::Delete:
        return "Delete";
    }
    return "";
}

const QList<CardWindow::Edit> edits { CardWindow::Update, CardWindow::Leave, CardWindow::Add,
    CardWindow::AddLeave, CardWindow::Delete };

} // namespace

// Every write, sync and truncate an edit makes is failed in turn, once and for good; the
// user hears of it, keeps what was typed and the record, and the file is all-or-nothing.
// Then the disk fills up, and last, what the files let others see.
class TestFaults : public QObject
{
    Q_OBJECT

    int m_faults = 0;
    int m_unreported = 0;
    int m_textLost = 0;
    int m_moved = 0;
    int m_torn = 0;
    int m_retryFailed = 0;
    int m_afterCommit = 0;
    int m_wipeFaults = 0;
    int m_wipeFaultsTold = 0;

    // Every file in the folder, read whole, by another process: a descriptor of this process's
    // own on the card file would drop the lock of a store that holds it when closed.
    static QByteArray filesIn(const QString &folder)
    {
        QByteArray bytes;
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            QProcess cat;
            cat.start(QStringLiteral("cat"), { dir.filePath(name) });
            cat.waitForFinished(30000);
            bytes += cat.readAllStandardOutput();
        }
        return bytes;
    }

    // The store's I/O calls of one edit, counted in a dry run.
    static int callsOf(CardWindow::Edit edit)
    {
        QTemporaryDir dir;
        CardWindow::seed(dir.filePath(QStringLiteral("orvel1.mdb")));
        CardWindow window(dir.path());
        if (!window.ready())
            return 0;
        window.prepare(edit);
        FaultVfs::arm(0, FaultVfs::Mode::Once);
        window.commit(edit);
        const int calls = FaultVfs::calls();
        window.unload();
        return calls;
    }

private slots:
    void cleanup() { FaultVfs::disarm(); }

    void eachFaultIsReportedAndLosesNothing_data()
    {
        QTest::addColumn<CardWindow::Edit>("edit");
        QTest::addColumn<int>("failAt");
        QTest::addColumn<FaultVfs::Mode>("mode");
        QTest::addColumn<int>("calls");
        for (const CardWindow::Edit edit : edits) {
            const int calls = callsOf(edit);
            QVERIFY2(calls > 0, editName(edit));
            for (int n = 1; n <= calls; ++n) {
                QTest::addRow("%s, call %d of %d fails once", editName(edit), n, calls)
                    << edit << n << FaultVfs::Mode::Once << calls;
                QTest::addRow("%s, call %d of %d on fails for good", editName(edit), n, calls)
                    << edit << n << FaultVfs::Mode::Persistent << calls;
            }
        }
    }

    void eachFaultIsReportedAndLosesNothing()
    {
        QFETCH(CardWindow::Edit, edit);
        QFETCH(int, failAt);
        QFETCH(FaultVfs::Mode, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        QVERIFY(CardWindow::seed(path));
        CardWindow window(dir.path());
        QVERIFY(window.ready());
        window.prepare(edit);
        const QString name = window.text("txtFields0");
        const QString phone = window.text("txtFields1");
        const QString caption = window.caption();
        const qint64 position = window.store()->absolutePosition();
        const bool adding = window.store()->isAdding();

        FaultVfs::arm(failAt, mode);
        window.commit(edit);
        QVERIFY(FaultVfs::failures() > 0);
        ++m_faults;
        // Delete asks first; then the failure is told.
        const int expectedMessages = edit == CardWindow::Delete ? 2 : 1;
        const bool reported = window.rt().messages.size() == expectedMessages
            && window.rt().messages.last().prompt
                == RecordCommands::dataErrorText(RecordStore::ErrDiskIo);
        bool intact = false;
        FaultVfs::setPaused(true);
        const QStringList now = CardWindow::snapshot(path, &intact);
        FaultVfs::setPaused(false);
        if (window.rt().messages.size() == expectedMessages - 1) {
            // The fault struck after the commit point: the edit is in the file, and the user
            // is rightly told nothing.
            ++m_afterCommit;
            QVERIFY(intact);
            QCOMPARE(now, CardWindow::after(edit));
            FaultVfs::disarm();
            window.unload();
            QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(edit));
            return;
        }
        m_unreported += reported ? 0 : 1;
        const bool whole
            = intact && (now == CardWindow::before() || now == CardWindow::after(edit));
        m_torn += whole ? 0 : 1;
        QVERIFY2(reported,
            qPrintable(window.rt().messages.isEmpty() ? QStringLiteral("no message")
                                                      : window.rt().messages.last().prompt));
        QVERIFY2(whole, qPrintable(now.join(QLatin1String(", "))));
        const bool kept = window.text("txtFields0") == name && window.text("txtFields1") == phone;
        const bool stayed = window.caption() == caption
            && window.store()->absolutePosition() == position
            && window.store()->isAdding() == adding;
        m_textLost += kept ? 0 : 1;
        m_moved += stayed ? 0 : 1;
        QVERIFY(kept);
        QVERIFY(stayed);

        // The cause is gone: the same step goes through and the file holds the edit.
        FaultVfs::disarm();
        window.rt().messages.clear();
        window.commit(edit);
        m_retryFailed
            += window.rt().messages.size() == (edit == CardWindow::Delete ? 1 : 0) ? 0 : 1;
        QCOMPARE(window.rt().messages.size(), edit == CardWindow::Delete ? 1 : 0);
        window.unload();
        QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(edit));
        QVERIFY(intact);
    }

    void theFullDiskIsToldAndLosesNothing_data()
    {
        QTest::addColumn<CardWindow::Edit>("edit");
        QTest::newRow("Update of a long note") << CardWindow::Update;
        QTest::newRow("a long note saved on leaving") << CardWindow::Leave;
        QTest::newRow("a new record with a long note") << CardWindow::Add;
    }

    void theFullDiskIsToldAndLosesNothing()
    {
        QFETCH(CardWindow::Edit, edit);
        if (!privateMounts)
            QSKIP(qPrintable(
                QStringLiteral("no small file system can be mounted here: ") + mountRefusal));
        QTemporaryDir dir;
        QVERIFY(::mount("trovask-full", QFile::encodeName(dir.path()).constData(), "tmpfs",
                    MS_NOSUID | MS_NODEV, "size=192k,mode=0700")
            == 0);
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        QVERIFY(CardWindow::seed(path));
        {
            CardWindow window(dir.path());
            QVERIFY(window.ready());
            window.prepare(edit);
            const QString note = QStringLiteral("Surveillance log. ").repeated(20000);
            static_cast<QPlainTextEdit *>(window.child("txtNotes"))->setPlainText(note);
            const QString caption = window.caption();
            window.commit(edit);

            QCOMPARE(window.rt().messages.size(), 1);
            QVERIFY(window.rt().messages.first().prompt.contains(
                QLatin1String("database or disk is full")));
            QCOMPARE(window.text("txtNotes"), note);
            QCOMPARE(window.caption(), caption);
            bool intact = false;
            QCOMPARE(CardWindow::snapshot(path, &intact), CardWindow::before());
            QVERIFY(intact);
            qInfo("disk full: %s told \"%s\", earlier data intact, typed text kept",
                QTest::currentDataTag(), qPrintable(window.rt().messages.first().prompt));

            // Room again: the same step stores the note.
            window.rt().messages.clear();
            QVERIFY(::mount(nullptr, QFile::encodeName(dir.path()).constData(), nullptr,
                        MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m")
                == 0);
            window.commit(edit);
            QVERIFY(window.rt().messages.isEmpty());
            window.unload();
        }
        bool intact = false;
        QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(edit));
        QVERIFY(intact);
        ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }

    // Closing after a delete wipes the file (written afresh beside it and put in its place).
    // Every write, sync and truncate of that close fails in turn, once and for good: the user
    // is told that the deleted text could not be wiped, the file in place holds every card and
    // opens whole, nothing is left beside it, and the next close wipes it.
    void eachFaultInTheWipeIsToldAndLosesNothing_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<FaultVfs::Mode>("mode");
        int calls = 0;
        {
            QTemporaryDir dir;
            QVERIFY(CardWindow::seed(dir.filePath(QStringLiteral("orvel1.mdb"))));
            CardWindow window(dir.path());
            QVERIFY(window.ready());
            window.prepare(CardWindow::Delete);
            window.commit(CardWindow::Delete);
            FaultVfs::arm(0, FaultVfs::Mode::Once);
            window.unload();
            calls = FaultVfs::calls();
        }
        QVERIFY(calls > 10);
        for (int n = 1; n <= calls; ++n) {
            QTest::addRow("call %d of %d fails once", n, calls) << n << FaultVfs::Mode::Once;
            QTest::addRow("call %d of %d on fails for good", n, calls)
                << n << FaultVfs::Mode::Persistent;
        }
    }

    void eachFaultInTheWipeIsToldAndLosesNothing()
    {
        QFETCH(int, failAt);
        QFETCH(FaultVfs::Mode, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        QVERIFY(CardWindow::seed(path));
        CardWindow window(dir.path());
        QVERIFY(window.ready());
        window.prepare(CardWindow::Delete);
        window.commit(CardWindow::Delete);
        QCOMPARE(window.rt().messages.size(), 1); // the question before the delete
        window.rt().messages.clear();
        FaultVfs::arm(failAt, mode);
        window.unload();
        FaultVfs::disarm();
        QVERIFY(FaultVfs::failures() > 0);
        ++m_wipeFaults;
        const bool wiped = !filesIn(dir.path()).contains("Brooks");
        if (window.rt().messages.isEmpty()) {
            // The fault struck what the wipe could do without (writing the counts back).
            QVERIFY(wiped);
        } else {
            QCOMPARE(window.rt().messages.size(), 1);
            QCOMPARE(window.rt().messages.first().prompt,
                RecordCommands::dataErrorText(RecordStore::ErrWipeFailed));
            ++m_wipeFaultsTold;
        }
        QVERIFY(!QFileInfo::exists(SqliteCardFile::wipeFileOf(path)));
        QVERIFY(!QFileInfo::exists(SqliteCardFile::wipeFileOf(path) + QStringLiteral("-journal")));
        bool intact = false;
        QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(CardWindow::Delete));
        QVERIFY(intact);
        // The cause gone, the next close wipes it.
        RecordStore store;
        store.setDatabaseName(path);
        QVERIFY(store.refresh());
        store.close();
        QCOMPARE(store.lastError(), int(RecordStore::ErrNone));
        QVERIFY(!filesIn(dir.path()).contains("Brooks"));
        QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(CardWindow::Delete));
        QVERIFY(intact);
    }

    // A disk too full for the file written afresh: the user is told, and the file is left as
    // it was, in place, whole; once there is room the next close wipes it.
    void theFullDiskDuringTheWipeIsToldAndLeavesTheFile()
    {
        if (!privateMounts)
            QSKIP(qPrintable(
                QStringLiteral("no small file system can be mounted here: ") + mountRefusal));
        QTemporaryDir dir;
        QVERIFY(::mount("trovask-full", QFile::encodeName(dir.path()).constData(), "tmpfs",
                    MS_NOSUID | MS_NODEV, "size=320k,mode=0700")
            == 0);
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        QVERIFY(CardWindow::seed(path));
        {
            // A long note that stays: the copy needs as much room again.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open_v2(
                         QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
            const QByteArray note = QByteArray("Surveillance log. ").repeated(11000);
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(
                db, "UPDATE Contacts SET Memo=?1 WHERE Name='Castellane'", -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, note.constData(), int(note.size()), SQLITE_STATIC);
            QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        }
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        {
            CardWindow window(dir.path());
            QVERIFY(window.ready());
            window.prepare(CardWindow::Delete);
            window.commit(CardWindow::Delete);
            window.rt().messages.clear();
            window.unload();
            QCOMPARE(window.rt().messages.size(), 1);
            QCOMPARE(window.rt().messages.first().prompt,
                RecordCommands::dataErrorText(RecordStore::ErrWipeDiskFull));
            qInfo("disk full while wiping: told \"%s\"",
                qPrintable(window.rt().messages.first().prompt));
        }
        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("orvel1.mdb") });
        bool intact = false;
        QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(CardWindow::Delete));
        QVERIFY(intact);

        // Room again: the next close wipes it.
        QVERIFY(::mount(nullptr, QFile::encodeName(dir.path()).constData(), nullptr,
                    MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m")
            == 0);
        {
            RecordStore store;
            store.setDatabaseName(path);
            QVERIFY(store.refresh());
            store.close();
            QCOMPARE(store.lastError(), int(RecordStore::ErrNone));
        }
        QVERIFY(!filesIn(dir.path()).contains("Brooks"));
        QCOMPARE(CardWindow::rows(path, &intact), CardWindow::after(CardWindow::Delete));
        QVERIFY(intact);
        ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }

    void theFilesAreTheOwnersOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        const mode_t was = ::umask(0);
        const bool seeded = CardWindow::seed(path);
        ::umask(was);
        QVERIFY(seeded);
        const int journalsBefore = int(FaultVfs::journalModes().size());
        CardWindow window(dir.path());
        QVERIFY(window.ready());
        window.prepare(CardWindow::Update);
        window.commit(CardWindow::Update);
        QVERIFY(window.rt().messages.isEmpty());
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        const QList<unsigned> journals = FaultVfs::journalModes().mid(journalsBefore);
        QVERIFY(!journals.isEmpty());
        for (const unsigned mode : journals)
            QCOMPARE(mode, 0600u);
        qInfo("privacy: card file 0%o, %d journals 0%o", unsigned(info.st_mode & 0777),
            int(journals.size()), journals.first());
    }

    void cleanupTestCase()
    {
        qInfo("I/O faults: %d injected, %d unreported, %d lost typed text, %d moved the record,"
              " %d left the file torn, %d retries failed (%d struck after the commit point and were"
              " rightly not reported)",
            m_faults, m_unreported, m_textLost, m_moved, m_torn, m_retryFailed, m_afterCommit);
        qInfo("I/O faults in the wipe at close: %d injected, %d told, each leaving the file whole"
              " with every card and nothing beside it, and wiped by the next close",
            m_wipeFaults, m_wipeFaultsTold);
    }
};

int main(int argc, char *argv[])
{
    // A private mount namespace, made before any thread starts, lets the disk-full proof
    // mount a small tmpfs that vanishes with the process.
    if (::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        privateMounts = true;
    else
        mountRefusal = QString::fromLocal8Bit(std::strerror(errno));
    FaultVfs::install();
    QApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
