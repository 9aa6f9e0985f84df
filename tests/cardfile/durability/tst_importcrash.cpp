#include "ImportCards.h"
#include "RecordStore.h"
#include "TempCardFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <unistd.h>

namespace {

constexpr qint64 FileCards = 100000;

// The import driver at work on a file, and what it has said.
class ImportRun
{
public:
    bool start(const QString &file, const QString &cards, int stopAt = 0)
    {
        QStringList args { file, cards };
        if (stopAt > 0)
            args << QString::number(stopAt);
        m_process.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/import_driver"), args);
        return m_process.waitForStarted(10000);
    }

    // Waits until the driver has said a line that begins with `word`.
    bool waitFor(const QByteArray &word)
    {
        while (value(word) < -1) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(60000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    // Waits until the driver has stopped itself (SIGSTOP); false when it ended instead.
    bool waitUntilStopped()
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        for (int tries = 0; tries < 60000; ++tries) {
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            stat.close();
            const qsizetype close = line.lastIndexOf(')');
            const QByteArray state = close > 0 ? line.mid(close + 2, 1) : QByteArray();
            if (state == "T")
                return true;
            if (state == "Z" || m_process.state() == QProcess::NotRunning)
                return false;
            ::usleep(1000);
        }
        return false;
    }

    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
        m_output += m_process.readAllStandardOutput();
    }

    bool finish()
    {
        const bool ended = m_process.waitForFinished(120000);
        m_output += m_process.readAllStandardOutput();
        return ended && m_process.exitCode() == 0;
    }

    // The number after the last line that begins with `word`: -1 when it has none, less than
    // -1 when there is no such line.
    qint64 value(const QByteArray &word) const
    {
        qint64 found = -2;
        for (const QByteArray &line : m_output.split('\n')) {
            if (line == word)
                found = -1;
            else if (line.startsWith(word + ' '))
                found = line.mid(word.size() + 1).toLongLong();
        }
        return found;
    }
    bool said(const QByteArray &word) const { return value(word) >= -1; }
    QByteArray failure() const
    {
        for (const QByteArray &line : m_output.split('\n'))
            if (line.startsWith("F "))
                return line;
        return QByteArray();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// What the card file holds after a run, as the next start of the program finds it.
struct Outcome
{
    QString problem; // empty when the file is whole and its counts and positions right
    qint64 imported = -1; // cards of the file found after those that were there
};

QString integrity(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return why;
    }
    sqlite3_stmt *stmt = nullptr;
    QString verdict;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        verdict += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return verdict == QLatin1String("ok") ? QString()
                                          : QStringLiteral("integrity_check: ") + verdict;
}

// The store opens the file (rolling back what a kill left in the journal, unless plain SQLite
// was first) and every card is read through it: the cards that were there, in order, then none
// or all of the file's, in order and byte for byte; the total it shows is the cards it reads,
// and the last card is reachable at its position.
Outcome look(const QString &path, const QVector<CardFields> &before)
{
    Outcome outcome;
    RecordStore store;
    int raised = 0;
    QObject::connect(&store, &RecordStore::error, [&raised](int number, int *response) {
        raised = number;
        *response = 0;
    });
    store.setDatabaseName(path);
    store.setRecordSource(QStringLiteral("Contacts"));
    store.openAtStart();
    if (raised) {
        outcome.problem = QStringLiteral("opening: ") + RecordStore::errorText(raised);
        return outcome;
    }
    QVector<CardFields> cards;
    if (!ImportCards::readAll(store, &cards)) {
        outcome.problem = QStringLiteral("reading: ") + store.lastErrorMessage();
        return outcome;
    }
    const qint64 imported = cards.size() - before.size();
    if (imported != 0 && imported != FileCards) {
        outcome.problem
            = QStringLiteral("%1 cards of the file's %2 are there").arg(imported).arg(FileCards);
        return outcome;
    }
    const qint64 differs = ImportCards::firstDifference(cards, before, imported);
    if (differs >= 0) {
        outcome.problem = QStringLiteral("card %1 is not what was there or imported: %2")
                              .arg(differs + 1)
                              .arg(differs < cards.size() ? cards.at(differs)[0] : QString());
        return outcome;
    }
    if (store.recordCount() != cards.size()) {
        outcome.problem = QStringLiteral("the store counts %1 cards and reads %2")
                              .arg(store.recordCount())
                              .arg(cards.size());
        return outcome;
    }
    if (!store.moveLast() || store.absolutePosition() != cards.size() - 1
        || store.field(RecordStore::Name) != cards.last()[RecordStore::Name]) {
        outcome.problem = QStringLiteral("the last card, %1 of %2, shows as %3 at %4")
                              .arg(cards.size())
                              .arg(cards.size())
                              .arg(store.field(RecordStore::Name))
                              .arg(store.absolutePosition() + 1);
        return outcome;
    }
    // One before the last, by position: the counts hold for far jumps too.
    const qint64 middle = cards.size() / 2;
    if (!store.moveTo(middle) || store.field(RecordStore::Name) != cards.at(middle)[0]) {
        outcome.problem = QStringLiteral("card %1 of %2 shows as %3")
                              .arg(middle + 1)
                              .arg(cards.size())
                              .arg(store.field(RecordStore::Name));
        return outcome;
    }
    store.close();
    outcome.imported = imported;
    return outcome;
}

} // namespace

// A process importing a file of 100 000 cards into a table that holds cards already is killed
// with SIGKILL at random moments of the import, and stopped and killed between the calls of
// its commit. After each kill the table holds exactly the cards it held before, or those and
// every card of the file after them, in order and byte for byte; the total and the positions
// are right, and the file passes SQLite's integrity check. Every second kill the store is the
// first to open the file and rolls back what the journal holds itself; the others are looked
// at by plain SQLite first, whose recovery is its own.
//
// The moments come from a seed, printed; TROVASK_IMPORT_SEED sets it to run a failure again.
class TestImportCrash : public QObject
{
    Q_OBJECT

    TempCardFile m_file;
    QString m_cards;
    QByteArray m_pristine;
    QVector<CardFields> m_before;
    quint32 m_seed = 0;
    qint64 m_importMs = 0; // from "I" to "K" in a run that was not killed
    int m_lastSlice = 0; // calls before the slice that commits
    int m_importCalls = 0; // calls of the whole import
    int m_commitPoint = 0; // the call that ends the journal: the transaction's commit point

    // The card file as it was before any run, and nothing beside it.
    bool restore()
    {
        QFile::remove(m_file.path() + QStringLiteral("-journal"));
        QFile file(m_file.path());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(m_pristine) == m_pristine.size();
    }

private slots:
    void initTestCase()
    {
        bool seeded = false;
        m_seed = qEnvironmentVariable("TROVASK_IMPORT_SEED").toUInt(&seeded);
        if (!seeded)
            m_seed = QRandomGenerator::system()->generate();
        qInfo("seed %u (TROVASK_IMPORT_SEED=%u runs these kills again)", m_seed, m_seed);

        // The table holds cards, some of them with long notes, and the file has been opened
        // and closed by the store, as a card file in use has.
        QVERIFY(m_file.fill(QStringLiteral("Contacts"), 300));
        QVERIFY(m_file.exec(QStringLiteral(
            "UPDATE \"Contacts\" SET \"Memo\" = printf('%.*c', 3000, 'n') WHERE rowid % 7 = 0")));
        {
            RecordStore store;
            store.setDatabaseName(m_file.path());
            QVERIFY(store.refresh());
            QVERIFY(ImportCards::readAll(store, &m_before));
            store.close();
        }
        QCOMPARE(m_before.size(), 300);
        QFile file(m_file.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_pristine = file.readAll();
        m_cards = m_file.folder() + QStringLiteral("/cards.csv");
        QVERIFY(ImportCards::write(m_cards, FileCards));

        // A run to its end: how long the import takes, and how many calls it and its commit
        // make, for the kills to aim at.
        ImportRun run;
        QVERIFY(run.start(m_file.path(), m_cards));
        QVERIFY2(run.waitFor("I"), run.failure().constData());
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(run.waitFor("K"), run.failure().constData());
        m_importMs = clock.elapsed();
        QVERIFY(run.finish());
        QCOMPARE(run.value("P"), FileCards);
        m_lastSlice = int(run.value("L"));
        m_importCalls = int(run.value("K"));
        QVERIFY(m_lastSlice > 0);
        QVERIFY(m_importCalls > m_lastSlice);
        // The commit point is inside the last slice.
        m_commitPoint = int(run.value("C")) + 1;
        QVERIFY(m_commitPoint > m_lastSlice);
        QVERIFY(m_commitPoint <= m_importCalls);
        const Outcome done = look(m_file.path(), m_before);
        QVERIFY2(done.problem.isEmpty(), qPrintable(done.problem));
        QCOMPARE(done.imported, FileCards);
        QVERIFY(integrity(m_file.path()).isEmpty());
        qInfo("an import of %lld cards took %lld ms and %d calls, %d of them in its last slice,"
              " the journal ended by call %d",
            FileCards, m_importMs, m_importCalls, m_importCalls - m_lastSlice, m_commitPoint);
    }

    void killedImportIsAllOrNothing_data()
    {
        QTest::addColumn<int>("kills");
        QTest::addColumn<bool>("inCommit");
        // Timed kills fall anywhere in the import, most of them while cards are added, and a few
        // a little after it (while the file is closed). The others are stopped between two
        // calls of the commit: writing the journal, the pages, the syncs; every fourth just
        // before the call that ends the journal (its commit point), and every fourth at the
        // commit's last call, after it.
        QTest::newRow("killed at random moments of the import") << 18 << false;
        QTest::newRow("killed between two calls of the commit") << 12 << true;
    }

    void killedImportIsAllOrNothing()
    {
        QFETCH(int, kills);
        QFETCH(bool, inCommit);
        QRandomGenerator random(m_seed + (inCommit ? 1u : 0u));
        int none = 0, all = 0, acknowledged = 0, pastEnd = 0, adding = 0;
        for (int kill = 0; kill < kills; ++kill) {
            QVERIFY(restore());
            ImportRun run;
            int stopAt = 0;
            if (inCommit && kill % 4 == 2)
                stopAt = m_commitPoint;
            else if (inCommit && kill % 4 == 3)
                stopAt = m_importCalls;
            else if (inCommit)
                stopAt = int(random.bounded(m_lastSlice + 1, m_commitPoint));
            // Every sixth timed kill comes once the import should be over.
            const qint64 afterMs = inCommit ? 0
                : kill % 6 == 5             ? m_importMs + random.bounded(int(m_importMs / 4) + 1)
                                            : random.bounded(int(m_importMs) + 1);
            QVERIFY(run.start(m_file.path(), m_cards, stopAt));
            QVERIFY2(run.waitFor("I"), run.failure().constData());
            if (inCommit) {
                QVERIFY2(run.waitUntilStopped(), "the driver did not stop inside the commit");
            } else {
                QTest::qSleep(int(afterMs));
            }
            run.kill();
            QVERIFY2(run.failure().isEmpty(), run.failure().constData());
            const bool told = run.said("K");
            pastEnd += run.said("E") ? 1 : 0;
            adding += run.said("L") ? 0 : 1;

            // The store first, or plain SQLite (whose opening rolls a hot journal back), in turn.
            QString broken;
            if (kill % 2 == 1)
                broken = integrity(m_file.path());
            const Outcome outcome = look(m_file.path(), m_before);
            if (broken.isEmpty())
                broken = integrity(m_file.path());
            const QString where = inCommit
                ? QStringLiteral("kill %1, stopped before call %2 of %3")
                      .arg(kill)
                      .arg(stopAt)
                      .arg(m_importCalls)
                : QStringLiteral("kill %1, %2 ms into the import").arg(kill).arg(afterMs);
            QVERIFY2(outcome.problem.isEmpty(), qPrintable(where + ": " + outcome.problem));
            QVERIFY2(broken.isEmpty(), qPrintable(where + ": " + broken));
            // Told as done: every card is there. Killed before the commit's last call: none.
            if (told) {
                ++acknowledged;
                QVERIFY2(outcome.imported == FileCards, qPrintable(where + ": told, not there"));
            }
            if (!run.said("C"))
                QVERIFY2(outcome.imported == 0, qPrintable(where + ": there before the commit"));
            (outcome.imported == 0 ? none : all) += 1;
        }
        qInfo("%s: %d kills (%d while cards were added), %d left the cards as they were, %d"
              " found every imported card (%d of them told as done, %d after the file was closed)",
            QTest::currentDataTag(), kills, adding, none, all, acknowledged, pastEnd);
        // The kills must land where it matters: while cards are added, and for the commit row
        // on both sides of its commit point.
        QVERIFY2(none >= kills / 3, "too few kills landed before the commit point");
        if (inCommit)
            QVERIFY2(all >= kills / 4, "too few kills inside the commit landed after its point");
        else
            QVERIFY2(adding >= kills / 2, "too few kills landed while the cards were added");
    }

    void cleanupTestCase() { restore(); }
};

QTEST_GUILESS_MAIN(TestImportCrash)
#include "tst_importcrash.moc"
