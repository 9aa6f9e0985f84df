#include "CardFileOpening.h"
#include "CardImport.h"
#include "FaultVfs.h"
#include "ImportCards.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

Q_DECLARE_METATYPE(FaultVfs::Mode)

namespace {

// Set in main() while the process still has one thread: mounts made here stay private to it.
bool privateMounts = false;
QString mountRefusal;

const QString NothingAdded = QStringLiteral("No card was imported, and Contacts is as it was.\n\n");
#ifdef TROVASK_SANITIZED
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

const QString DiskError
    = QStringLiteral("The card file could not be read or written: a disk or file error occurred.");

// The cards there before the import, and where the card window stood.
constexpr int CardsThere = 300;
constexpr qint64 Current = 17;

// A card file whose Contacts hold cards, and a file of cards to import. Each is made once for
// each number of cards and copied for every case (or the card file made in `cardFolder`, a
// small disk).
class Fixture
{
public:
    explicit Fixture(qint64 cards, const QString &cardFolder = QString())
        : m_path((cardFolder.isEmpty() ? m_dir.path() : cardFolder) + QStringLiteral("/orvel1.mdb"))
        , m_count(cards)
    {
        const Made &made = madeFor(cards);
        m_cards = made.cards;
        QFile file(m_path);
        m_ready = made.ready && file.open(QIODevice::WriteOnly)
            && file.write(made.cardFile) == made.cardFile.size() && file.flush();
    }
    bool ready() const { return m_ready; }
    QString path() const { return m_path; }
    QString cards() const { return m_cards; }
    qint64 count() const { return m_count; }

    // The store on the file, the window's card where it stood.
    bool open(RecordStore *store, QVector<CardFields> *before = nullptr) const
    {
        store->setDatabaseName(m_path);
        store->setRecordSource(QStringLiteral("Contacts"));
        if (!store->refresh() || (before && !ImportCards::readAll(*store, before)))
            return false;
        return store->moveTo(Current);
    }

private:
    struct Made
    {
        QTemporaryDir dir;
        QString cards;
        QByteArray cardFile;
        bool ready = false;
    };

    static const Made &madeFor(qint64 cards)
    {
        static std::map<qint64, std::unique_ptr<Made>> made;
        std::unique_ptr<Made> &entry = made[cards];
        if (entry)
            return *entry;
        entry = std::make_unique<Made>();
        const QString path = entry->dir.filePath(QStringLiteral("orvel1.mdb"));
        entry->cards = entry->dir.filePath(QStringLiteral("cards.csv"));
        if (!CardFileOpening::createFile(path) || !ImportCards::write(entry->cards, cards))
            return *entry;
        // The cards there were stored by the program, as one, and the file closed by it: a card
        // file in use, whose cards have their signatures.
        bool ok = false;
        {
            RecordStore store;
            store.setDatabaseName(path);
            QVector<CardFields> there;
            for (int n = 1; n <= CardsThere; ++n)
                there << CardFields { QStringLiteral("Card %1").arg(n),
                    QStringLiteral("555-%1").arg(n), QString(),
                    QString(n % 20 * 10, QLatin1Char('n')), QStringLiteral("1/2/27") };
            ok = store.refresh() && store.beginAddingCards() && store.addCards(there)
                && store.commitAddedCards();
            store.close();
        }
        QFile file(path);
        entry->ready = ok && file.open(QIODevice::ReadOnly);
        entry->cardFile = file.readAll();
        return *entry;
    }

    QTemporaryDir m_dir;
    QString m_path;
    QString m_cards;
    qint64 m_count;
    bool m_ready = false;
};

// The preview run to its end; false unless it is ready.
bool preview(CardImport &import)
{
    while (import.step(0)) { }
    return import.stage() == CardImport::Stage::Ready;
}

// The import run to its end.
void run(CardImport &import)
{
    if (!import.start(ImportCards::date()))
        return;
    while (import.step(0)) { }
}

QString integrity(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    QString verdict;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        verdict += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return verdict;
}

// What the table holds, read through the store, against the cards before and the file's.
struct Table
{
    qint64 imported = -1; // the file's cards after those before, all in order; -1: not so
    bool countsAgree = false; // the total is the cards read, the last at its position
};

Table tableOf(RecordStore &store, const QVector<CardFields> &before, qint64 fileCards)
{
    Table table;
    QVector<CardFields> cards;
    if (!ImportCards::readAll(store, &cards))
        return table;
    const qint64 imported = cards.size() - before.size();
    if ((imported == 0 || imported == fileCards)
        && ImportCards::firstDifference(cards, before, imported) < 0)
        table.imported = imported;
    table.countsAgree = store.recordCount() == cards.size() && store.moveLast()
        && store.absolutePosition() == cards.size() - 1
        && store.field(RecordStore::Name) == cards.last()[RecordStore::Name];
    return table;
}

// The table holds those before and `expected` cards of the file, and the counts agree.
#define COMPARE_TABLE(store, before, fileCards, expected)                                          \
    do {                                                                                           \
        const Table seen_ = tableOf(store, before, fileCards);                                     \
        QCOMPARE(seen_.imported, qint64(expected));                                                \
        QVERIFY2(seen_.countsAgree, "the total or the last card's position is wrong");             \
    } while (false)

} // namespace

// Every write, sync and truncate of an import's transaction fails in turn, once and from then
// on, and then the disk fills up: the import tells why, with no card imported, and the table is
// as it was, the window's card where it stood; a fault after the commit point leaves every card
// imported, the counts agreeing. Never half an import. The cause gone, the same import goes
// through.
class TestImportFaults : public QObject
{
    Q_OBJECT

    int m_faults = 0;
    int m_told = 0;
    int m_afterCommit = 0;
    int m_unsure = 0;
    int m_unsureLanded = 0;
    int m_rows = 0; // the rows of faults made, to tell a whole run from a chosen row

    // The calls an import of `cards` cards makes from its start to its end, and those before
    // its last slice (the one that commits), counted in a dry run.
    static int callsOf(qint64 cards, int *beforeLast)
    {
        Fixture fixture(cards);
        RecordStore store;
        if (!fixture.ready() || !fixture.open(&store))
            return 0;
        CardImport import(&store, fixture.cards());
        if (!preview(import))
            return 0;
        FaultVfs::arm(0, FaultVfs::Mode::Once);
        if (!import.start(ImportCards::date()))
            return 0;
        for (bool more = true; more; more = import.step(0)) {
            if (import.added() < import.toAdd())
                *beforeLast = FaultVfs::calls();
        }
        return import.stage() == CardImport::Stage::Imported ? FaultVfs::calls() : 0;
    }

private slots:
    void cleanup() { FaultVfs::disarm(); }

    void eachFaultIsToldAndImportsNothing_data()
    {
        QTest::addColumn<qint64>("cards");
        QTest::addColumn<int>("failAt");
        QTest::addColumn<FaultVfs::Mode>("mode");
        // A small import writes the old pages it changes to the journal as its first cards are
        // added, and the rest at its commit: every call fails in turn. A large one also writes
        // pages out while its cards are added (the cache spills): fifteen of those calls and
        // forty of its last slice, which commits, its first and last ten among them (under the
        // sanitizers eight and thirty).
        const int before = Sanitized ? 8 : 15;
        const int spreadInLast = Sanitized ? 10 : 20;
        for (const qint64 cards : { qint64(1500), qint64(16000) }) {
            int beforeLast = 0;
            const int calls = callsOf(cards, &beforeLast);
            QVERIFY2(calls > 0, "the dry run did not import");
            QList<int> failAt;
            for (int n = 1; n <= calls; ++n) {
                const bool every = cards < 10000;
                const bool early = n <= beforeLast && (n - 1) % qMax(1, beforeLast / before) == 0;
                const bool last = n > beforeLast
                    && (n <= beforeLast + 10 || n > calls - 10
                        || (n - beforeLast) % qMax(1, (calls - beforeLast) / spreadInLast) == 0);
                if (every || early || last)
                    failAt << n;
            }
            for (const int n : std::as_const(failAt)) {
                QTest::addRow("%lld cards, call %d of %d fails once", cards, n, calls)
                    << cards << n << FaultVfs::Mode::Once;
                QTest::addRow("%lld cards, call %d of %d on fails for good", cards, n, calls)
                    << cards << n << FaultVfs::Mode::Persistent;
                m_rows += 2;
            }
        }
    }

    void eachFaultIsToldAndImportsNothing()
    {
        QFETCH(qint64, cards);
        QFETCH(int, failAt);
        QFETCH(FaultVfs::Mode, mode);
        Fixture fixture(cards);
        QVERIFY(fixture.ready());
        QVector<CardFields> before;
        {
            RecordStore store;
            QVERIFY(fixture.open(&store, &before));
            const QString current = store.field(RecordStore::Name);
            CardImport import(&store, fixture.cards());
            QVERIFY(preview(import));
            FaultVfs::arm(failAt, mode);
            run(import);
            QVERIFY(FaultVfs::failures() > 0);
            FaultVfs::disarm();
            ++m_faults;
            if (import.stage() == CardImport::Stage::Imported) {
                // The fault struck after the commit point: every card is there.
                ++m_afterCommit;
                COMPARE_TABLE(store, before, cards, cards);
            } else if (import.unsure()) {
                // Failing for good, the commit's outcome cannot be read back: the user is told
                // to look, and the table holds none or all of the cards.
                QCOMPARE(mode, FaultVfs::Mode::Persistent);
                QCOMPARE(import.stage(), CardImport::Stage::Failed);
                QCOMPARE(import.message(),
                    QStringLiteral("The cards were sent to Contacts, but whether they were stored"
                                   " could not be learnt. Look at the last cards of Contacts"
                                   " before you import the file again.\n\n")
                        + DiskError);
                ++m_unsure;
                // The disk back, the first move counts the table afresh (while the disk
                // failed it could not).
                QVERIFY(store.moveFirst());
                const Table table = tableOf(store, before, cards);
                QVERIFY2(table.imported == 0 || table.imported == cards, "half an import");
                // Every card there can be reached: the last cards, which the user is told to
                // look at, too.
                if (table.imported == cards)
                    ++m_unsureLanded;
                QVERIFY2(table.countsAgree, "the total or the last card's position is wrong");
                if (table.imported == 0) {
                    CardImport again(&store, fixture.cards());
                    QVERIFY(preview(again));
                    run(again);
                    QCOMPARE(again.stage(), CardImport::Stage::Imported);
                }
            } else {
                QCOMPARE(import.stage(), CardImport::Stage::Failed);
                QCOMPARE(import.message(), NothingAdded + DiskError);
                ++m_told;
                QCOMPARE(store.absolutePosition(), Current);
                QCOMPARE(store.field(RecordStore::Name), current);
                QCOMPARE(store.recordCount(), qint64(CardsThere));
                COMPARE_TABLE(store, before, cards, 0);
                // The cause gone, the same import goes through.
                CardImport again(&store, fixture.cards());
                QVERIFY(preview(again));
                run(again);
                QCOMPARE(again.stage(), CardImport::Stage::Imported);
                COMPARE_TABLE(store, before, cards, cards);
            }
            store.close();
        }
        QCOMPARE(integrity(fixture.path()), QStringLiteral("ok"));
        RecordStore store;
        QVERIFY(fixture.open(&store));
        COMPARE_TABLE(store, before, cards, cards);
    }

    // The disk fills up while the cards are added, or at the commit: the import tells so, with
    // no card imported; with room again the same import goes through.
    void theFullDiskIsToldAndImportsNothing_data()
    {
        QTest::addColumn<qint64>("cards");
        QTest::addColumn<int>("roomKiB");
        QTest::addColumn<bool>("atCommit");
        QTest::newRow("full while the cards are added") << qint64(30000) << 1024 << false;
        QTest::newRow("full at the commit") << qint64(1500) << 240 << true;
    }

    void theFullDiskIsToldAndImportsNothing()
    {
        QFETCH(qint64, cards);
        QFETCH(int, roomKiB);
        QFETCH(bool, atCommit);
        if (!privateMounts)
            QSKIP(qPrintable(
                QStringLiteral("no small file system can be mounted here: ") + mountRefusal));
        QTemporaryDir disk;
        const QByteArray mountPoint = QFile::encodeName(disk.path());
        QVERIFY(::mount("trovask-full", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    QByteArray("size=" + QByteArray::number(roomKiB) + "k,mode=0700").constData())
            == 0);
        {
            Fixture fixture(cards, disk.path());
            QVERIFY(fixture.ready());
            QVector<CardFields> before;
            RecordStore store;
            QVERIFY(fixture.open(&store, &before));
            CardImport import(&store, fixture.cards());
            QVERIFY(preview(import));
            run(import);
            QCOMPARE(import.stage(), CardImport::Stage::Failed);
            // Cards are counted as added once the store has taken them in.
            QCOMPARE(import.added() == import.toAdd(), atCommit);
            QCOMPARE(import.message(),
                NothingAdded
                    + QStringLiteral("The change could not be saved: database or disk is full."));
            QCOMPARE(store.absolutePosition(), Current);
            COMPARE_TABLE(store, before, cards, 0);
            qInfo("disk full: %s", qPrintable(QString(import.message()).replace('\n', ' ')));

            // Room again: the same import goes through.
            QVERIFY(::mount(nullptr, mountPoint.constData(), nullptr,
                        MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=64m")
                == 0);
            CardImport again(&store, fixture.cards());
            QVERIFY(preview(again));
            run(again);
            QCOMPARE(again.stage(), CardImport::Stage::Imported);
            COMPARE_TABLE(store, before, cards, cards);
            store.close();
            QCOMPARE(integrity(fixture.path()), QStringLiteral("ok"));
        }
        ::umount2(mountPoint.constData(), MNT_DETACH);
    }

    void cleanupTestCase()
    {
        qInfo("import faults: %d injected, %d told with no card imported, %d struck after the"
              " commit point with every card imported, %d left the outcome unknown and said so"
              " (%d of those had stored every card, the others none)",
            m_faults, m_told, m_afterCommit, m_unsure, m_unsureLanded);
        // A whole run meets every outcome the rows tell apart, or they prove less than they
        // say: a fault told before the commit, one after its point, an unsure commit that
        // stored the cards.
        if (m_rows > 0 && m_faults == m_rows) {
            QVERIFY2(m_told > 0, "no fault was told with no card imported");
            QVERIFY2(m_afterCommit > 0, "no fault struck after the commit point");
            QVERIFY2(m_unsureLanded > 0, "no unsure commit had stored the cards");
        }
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
    QCoreApplication app(argc, argv);
    TestImportFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_importfaults.moc"
