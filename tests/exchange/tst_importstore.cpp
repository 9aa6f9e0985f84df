#include "AsNobody.h"
#include "CardImport.h"
#include "CsvReader.h"
#include "RecordStore.h"
#include "TempCardFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

const QString Today = QStringLiteral("3/14/27");
const QString NothingAdded = QStringLiteral("No card was imported, and Contacts is as it was.\n\n");
const QString Changed = QStringLiteral(
    "The file cards.csv was changed, replaced or deleted by another program while it was being "
    "read. Wait until that program has finished with it, then try again.");

#ifdef TROVASK_SANITIZED
constexpr qint64 BigFileBytes = 50 << 20;
#else
constexpr qint64 BigFileBytes = 200 << 20;
#endif

// Text that only the imported cards hold, to be looked for in the card file's bytes.
const QByteArray Marker = "Qzwx-only-in-the-imported-cards";

// The cards the table holds before an import, and where the card window stands.
constexpr int CardsThere = 1200;
constexpr qint64 Current = 50;

// Every file in the folder, read whole by another process: a descriptor of this process's own
// on the card file would drop the lock of the store that holds it when closed.
QByteArray filesIn(const QString &folder, QStringList *names = nullptr)
{
    QByteArray bytes;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(QLatin1String("orvel1")))
            continue;
        if (names)
            *names << name;
        QProcess cat;
        cat.start(QStringLiteral("cat"), { dir.filePath(name) });
        cat.waitForFinished(30000);
        bytes += cat.readAllStandardOutput();
    }
    return bytes;
}

// The card file's pages that hold no record, as SQLite counts them; the store must not hold it.
int freePages(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    int pages = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK
        && sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        pages = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return pages;
}

// Rows of cards for a CSV file, `count` of them from `first` on, each about `size` bytes.
QByteArray rows(qint64 first, qint64 count, int size = 60)
{
    QByteArray out;
    for (qint64 n = first; n < first + count; ++n) {
        const QByteArray row = "Imported " + QByteArray::number(n) + ",555 " + QByteArray::number(n)
            + ",Notes " + Marker + ' ';
        out += row + QByteArray(qMax<qsizetype>(0, size - row.size() - 2), 'x') + "\r\n";
    }
    return out;
}

// Writes a file a piece at a time, never holding it whole.
bool writeFile(const QString &path, const std::function<QByteArray(qint64 piece)> &piece)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (qint64 n = 0;; ++n) {
        const QByteArray bytes = piece(n);
        if (bytes.isEmpty())
            break;
        if (file.write(bytes) != bytes.size())
            return false;
    }
    return file.flush();
}

// A CSV file of `bytes` or a little more, with a header row; `rowsOut` tells its cards.
bool writeCsv(const QString &path, qint64 bytes, qint64 *rowsOut = nullptr,
    const QByteArray &tail = QByteArray(), int rowSize = 60)
{
    constexpr qint64 PerPiece = 10000;
    qint64 written = 0, cards = 0;
    bool tailed = false;
    const bool ok = writeFile(path, [&](qint64 n) {
        QByteArray out = n == 0 ? QByteArray("Name,Phone,Notes\r\n") : QByteArray();
        if (written < bytes) {
            out += rows(n * PerPiece, PerPiece, rowSize);
            cards += PerPiece;
        } else if (!tailed) {
            tailed = true;
            out = tail;
        }
        written += out.size();
        return out;
    });
    if (rowsOut)
        *rowsOut = cards;
    return ok;
}

// How a preview or an import went, a slice at a time as the window runs it.
struct Drive
{
    int calls = 0;
    qint64 mostBytes = 0; // the most the reader went on in one call
    bool endless = false; // more calls than the file's size and cards can take
};

// Runs step(0) (one slice a call) until it is over or `most` calls have been made, watching
// how far the reader goes on in each call.
Drive drive(CardImport &import, int most, const std::function<void(int call)> &between = {})
{
    Drive d;
    const CsvReader *csv = import.csv();
    qint64 last = csv ? csv->position() : 0;
    for (bool more = true; more;) {
        if (d.calls == most) {
            d.endless = true;
            break;
        }
        if (between)
            between(d.calls);
        more = import.step(0);
        ++d.calls;
        if (csv) {
            const qint64 now = csv->position();
            // Each pass (the check, the preview's reading, the import's) begins at the start.
            d.mostBytes = qMax(d.mostBytes, now >= last ? now - last : now);
            last = now;
        }
    }
    return d;
}

// What a slice may take: its share of the file, the chunk it was in and the one it ends in.
constexpr qint64 SliceBytes = CardReader::StepBytes + 2 * TextInput::ChunkBytes;

// The calls a pass over a file may take: each slice takes its share of the file or a couple of
// hundred cards, whichever comes first; the table's cards are matched a thousand at a time.
int callsFor(qint64 bytes, qint64 cards)
{
    return int(2 * (bytes / CardReader::StepBytes + 1) + cards / 100 + CardsThere / 1000 + 8);
}

// A card file whose Contacts hold cards stored by the program, closed by it and opened again,
// the card window on one of them; files of cards beside it.
class Scene
{
public:
    Scene()
    {
        RecordStore store;
        store.setDatabaseName(m_file.path());
        QVector<CardFields> cards;
        for (int n = 1; n <= CardsThere; ++n)
            cards << CardFields { QStringLiteral("Card %1").arg(n), QStringLiteral("555-%1").arg(n),
                QString(), QStringLiteral("Notes of card %1").arg(n), QStringLiteral("1/2/27") };
        m_ready = store.refresh() && store.beginAddingCards() && store.addCards(cards)
            && store.commitAddedCards();
        store.close();
        m_ready = m_ready && open();
    }

    bool open()
    {
        QFile file(m_file.path());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_bytes = file.readAll();
        file.close();
        m_inode = inode();
        m_store = std::make_unique<RecordStore>();
        m_store->setDatabaseName(m_file.path());
        m_store->setRecordSource(QStringLiteral("Contacts"));
        m_before.clear();
        return m_store->refresh() && readAll(&m_before) && m_store->moveTo(Current);
    }

    bool ready() const { return m_ready; }
    RecordStore &store() { return *m_store; }
    TempCardFile &file() { return m_file; }
    QString path(const QString &name) const { return QDir(m_file.folder()).filePath(name); }
    const QVector<CardFields> &before() const { return m_before; }

    bool readAll(QVector<CardFields> *cards)
    {
        if (!m_store->beginReadingCards())
            return false;
        QVector<CardRecord> page;
        bool ok = true;
        while ((ok = m_store->readCards(1000, &page)) && !page.isEmpty()) {
            for (const CardRecord &record : std::as_const(page))
                cards->append(record.fields);
            page.clear();
        }
        m_store->endReadingCards();
        return ok;
    }

    // Empty when the table is as it was and the card window where it stood; else what is not.
    QString unchanged()
    {
        QVector<CardFields> now;
        if (!readAll(&now))
            return QStringLiteral("the cards cannot be read: ") + m_store->lastErrorMessage();
        if (now != m_before || m_store->recordCount() != m_before.size())
            return QStringLiteral("the table holds %1 cards (counted %2), not the %3 it held")
                .arg(now.size())
                .arg(m_store->recordCount())
                .arg(m_before.size());
        if (m_store->absolutePosition() != Current
            || m_store->field(RecordStore::Name) != m_before.at(Current)[RecordStore::Name])
            return QStringLiteral("the card window moved to %1")
                .arg(m_store->absolutePosition() + 1);
        return QString();
    }

    // The store closed: empty when the card file is byte for byte as it was when opened, the
    // same file (not written afresh); else what is not.
    QString closedAsItWas()
    {
        m_store->close();
        QFile file(m_file.path());
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("the card file is gone");
        if (inode() != m_inode)
            return QStringLiteral("the card file was written afresh at close");
        const QByteArray now = file.readAll();
        if (now != m_bytes)
            return QStringLiteral("the card file's bytes changed (%1 bytes, %2 before)")
                .arg(now.size())
                .arg(m_bytes.size());
        return QString();
    }

    ino_t inode() const
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(m_file.path()).constData(), &info) == 0 ? info.st_ino : 0;
    }

private:
    TempCardFile m_file;
    std::unique_ptr<RecordStore> m_store;
    QVector<CardFields> m_before;
    QByteArray m_bytes;
    ino_t m_inode = 0;
    bool m_ready = false;
};

} // namespace

// Files of cards that are no files of cards, that are far too large, or that another program
// changes, deletes or takes away while they are read, imported through CardImport into a table
// that holds cards as the card window imports them: a clear message (the reader's text; once
// the import has begun, after "No card was imported"), the table and the card file as they
// were, and every slice of the preview and the import a bounded piece of work. An import
// cancelled at any point leaves the card file byte for byte as it was, and no text of the
// imported cards in it or beside it.
class TestImportStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void badFilesAreToldAndHarmless_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("a picture named .csv")
            << "photo.csv"
            << "picture"
            << "The file photo.csv is not a text file, so it holds no cards that can be read. "
               "Save the cards from the program that holds them as CSV or vCard, then import "
               "that file.";
        QTest::newRow("a NUL byte after 20 MB of cards") << "cards.csv"
                                                         << "nul"
                                                         << "The file cards.csv is not a text file";
        QTest::newRow("a vCard cut off in a card")
            << "cards.vcf"
            << "cut vcard"
            << "The vCard file cards.vcf ends in the middle of the card that begins on line 4: "
               "the file is incomplete.";
        QTest::newRow("an unterminated quote")
            << "cards.csv"
            << "quote"
            << "The quoted value that begins on line 3 of the file cards.csv has no closing "
               "quote: the file is damaged, or it is not a CSV file.";
        QTest::newRow("a single line of 10 MB")
            << "cards.csv"
            << "long line"
            << "The card that begins on line 1 of the file cards.csv holds more than a million "
               "characters";
        QTest::newRow("a file of 200 MB that ends inside a quoted value")
            << "cards.csv"
            << "big, quote at the end"
            << "The quoted value that begins on line %LAST of the file cards.csv has no "
               "closing quote";
    }

    void badFilesAreToldAndHarmless()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Scene scene;
        QVERIFY(scene.ready());
        const QString path = scene.path(name);
        qint64 cards = 0;
        if (kind == "picture") {
            QVERIFY(writeFile(path, [](qint64 n) {
                static const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
                return n == 0 ? QByteArray(png, sizeof png - 1) + QByteArray(5000, '\x7f')
                              : QByteArray();
            }));
        } else if (kind == "nul") {
            QVERIFY(writeCsv(path, 20 << 20, &cards, QByteArray("A,\0,x\r\n", 7)));
        } else if (kind == "cut vcard") {
            QVERIFY(writeFile(path, [](qint64 n) {
                return n == 0 ? QByteArray("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\n"
                                           "VERSION:3.0\r\nFN:B\r\nNOTE:half of it")
                              : QByteArray();
            }));
        } else if (kind == "quote") {
            QVERIFY(writeFile(path, [](qint64 n) {
                return n == 0 ? "Name,Notes\r\nA,b\r\nC,\"never closed\r\n" + rows(0, 50000)
                              : QByteArray();
            }));
            cards = 50000;
        } else if (kind == "long line") {
            QVERIFY(writeFile(
                path, [](qint64 n) { return n < 10 ? QByteArray(1 << 20, 'x') : QByteArray(); }));
        } else {
            QVERIFY(writeCsv(path, BigFileBytes, &cards, "Last,\"quote never closed\r\nx,y\r\n"));
        }
        const qint64 size = QFileInfo(path).size();
        // The header, the cards, then the last row.
        message.replace(QLatin1String("%LAST"), QString::number(cards + 2));
        {
            CardImport import(&scene.store(), path);
            const Drive d = drive(import, callsFor(size, cards));
            QVERIFY2(!d.endless, "the preview did not come to an end");
            QVERIFY2(d.mostBytes <= SliceBytes,
                qPrintable(QStringLiteral("a slice read %1 bytes").arg(d.mostBytes)));
            QCOMPARE(import.stage(), CardImport::Stage::Failed);
            QVERIFY2(import.message().contains(message), qPrintable(import.message()));
            QVERIFY(!import.message().contains(QLatin1String("No card was imported")));
            QVERIFY(!import.start(Today));
            qInfo("%lld bytes: told in %d slices%s", size, d.calls,
                import.csv() ? qPrintable(
                    QStringLiteral(", none reading more than %1 bytes").arg(d.mostBytes))
                             : "");
        }
        QFile::remove(path);
        const QString unchanged = scene.unchanged();
        QVERIFY2(unchanged.isEmpty(), qPrintable(unchanged));
        const QString closed = scene.closedAsItWas();
        QVERIFY2(closed.isEmpty(), qPrintable(closed));
    }

    // A file of 200 MB of cards is previewed and imported in slices of bounded work, and the
    // table then holds its cards after those it held.
    void aFileOf200MBGoesInInBoundedSlices()
    {
        Scene scene;
        QVERIFY(scene.ready());
        const QString path = scene.path(QStringLiteral("cards.csv"));
        qint64 cards = 0;
        // Long notes, so that the cards are as many as a large address book's.
        QVERIFY(writeCsv(path, BigFileBytes, &cards, QByteArray(), 2000));
        const qint64 size = QFileInfo(path).size();
        CardImport import(&scene.store(), path);
        const Drive preview = drive(import, callsFor(size, cards));
        QVERIFY2(!preview.endless, "the preview did not come to an end");
        QCOMPARE(import.stage(), CardImport::Stage::Ready);
        QCOMPARE(import.toAdd(), cards);
        QVERIFY(import.start(Today));
        const Drive in = drive(import, callsFor(size, cards));
        QVERIFY2(!in.endless, "the import did not come to an end");
        QCOMPARE(import.stage(), CardImport::Stage::Imported);
        QFile::remove(path);
        QVERIFY2(qMax(preview.mostBytes, in.mostBytes) <= SliceBytes,
            qPrintable(QStringLiteral("a slice read %1 bytes")
                           .arg(qMax(preview.mostBytes, in.mostBytes))));
        qInfo("%lld bytes, %lld cards: previewed in %d slices and imported in %d, none reading"
              " more than %lld bytes",
            size, cards, preview.calls, in.calls, qMax(preview.mostBytes, in.mostBytes));
        RecordStore &store = scene.store();
        QCOMPARE(store.recordCount(), CardsThere + cards);
        QCOMPARE(store.absolutePosition(), qint64(CardsThere));
        QVERIFY(store.field(RecordStore::Name) == QLatin1String("Imported 0"));
        QVERIFY(store.moveLast());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Imported %1").arg(cards - 1));
        QCOMPARE(store.field(RecordStore::UpDate), Today);
    }

    // Another program changes the file between the preview and the import, or while the cards
    // are being added: no card is imported, and the card file is as it was.
    void aFileChangedIsRefusedWithNoCardImported_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("midImport");
        for (const char *change : { "deleted", "replaced", "cut short", "written on" }) {
            QTest::addRow("%s between the preview and the import", change)
                << QString::fromLatin1(change) << false;
            QTest::addRow("%s in the middle of the import", change)
                << QString::fromLatin1(change) << true;
        }
    }

    void aFileChangedIsRefusedWithNoCardImported()
    {
        QFETCH(QString, change);
        QFETCH(bool, midImport);
        Scene scene;
        QVERIFY(scene.ready());
        const QString path = scene.path(QStringLiteral("cards.csv"));
        qint64 cards = 0;
        QVERIFY(writeCsv(path, 6 << 20, &cards));
        const qint64 size = QFileInfo(path).size();
        const auto alter = [&]() {
            if (change == "deleted")
                return QFile::remove(path);
            if (change == "cut short")
                return QFile::resize(path, size / 2);
            if (change == "written on") {
                QFile file(path);
                return file.open(QIODevice::Append) && file.write(rows(cards, 1)) > 0;
            }
            // Written beside it and renamed into its place, as editors save.
            return writeCsv(path + ".new", 1 << 20) && QFile::remove(path)
                && QFile::rename(path + ".new", path);
        };
        CardImport import(&scene.store(), path);
        QVERIFY(!drive(import, callsFor(size, cards)).endless);
        QCOMPARE(import.stage(), CardImport::Stage::Ready);
        if (!midImport) {
            QVERIFY(alter());
            QVERIFY(!import.start(Today));
        } else {
            QVERIFY(import.start(Today));
            // Once several slices of cards are in the import's transaction.
            bool altered = false;
            const Drive d = drive(import, callsFor(size, cards), [&](int) {
                if (!altered && import.added() >= 5 * CardImport::CardsPerBatch) {
                    altered = true;
                    QVERIFY(alter());
                }
            });
            QVERIFY(altered);
            QVERIFY(!d.endless);
        }
        QCOMPARE(import.stage(), CardImport::Stage::Failed);
        QCOMPARE(import.message(), NothingAdded + Changed);
        const QString unchanged = scene.unchanged();
        QVERIFY2(unchanged.isEmpty(), qPrintable(unchanged));
        const QString closed = scene.closedAsItWas();
        QVERIFY2(closed.isEmpty(), qPrintable(closed));
    }

    // The file made unreadable (chmod 000) before the preview is told as unreadable. Made so
    // later, it is still read through the descriptor the preview opened, which the file's
    // permissions no longer govern: its bytes are those the preview checked, and the import
    // goes through whole. Root reads any file, so when the suite runs as root the case runs
    // in a child process that has become 'nobody', with a card file of its own.
    void aFileMadeUnreadable_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before the preview: told") << "before";
        QTest::newRow("between the preview and the import: read on") << "between";
        QTest::newRow("in the middle of the import: read on") << "middle";
    }

    void aFileMadeUnreadable()
    {
        QFETCH(QString, when);
        // 0: as expected; 2: no scene; 3: the preview; 4: the import; 5: the table afterwards.
        const auto check = [&when]() {
            Scene scene;
            const QString path = scene.path(QStringLiteral("cards.csv"));
            qint64 cards = 0;
            if (!scene.ready() || !writeCsv(path, 6 << 20, &cards))
                return 2;
            const qint64 size = QFileInfo(path).size();
            const auto takeAway = [&path]() { QFile::setPermissions(path, QFile::Permissions()); };
            if (when == QLatin1String("before"))
                takeAway();
            CardImport import(&scene.store(), path);
            drive(import, callsFor(size, cards));
            if (when == QLatin1String("before")) {
                if (import.stage() != CardImport::Stage::Failed
                    || import.message()
                        != QLatin1String(
                            "The file cards.csv could not be read (Permission denied)."))
                    return 3;
                return scene.unchanged().isEmpty() && scene.closedAsItWas().isEmpty() ? 0 : 5;
            }
            if (import.stage() != CardImport::Stage::Ready)
                return 3;
            if (when == QLatin1String("between"))
                takeAway();
            if (!import.start(Today))
                return 4;
            drive(import, callsFor(size, cards), [&](int) {
                if (import.added() == 5 * CardImport::CardsPerBatch)
                    takeAway();
            });
            if (import.stage() != CardImport::Stage::Imported || import.added() != cards)
                return 4;
            return scene.store().recordCount() == CardsThere + cards ? 0 : 5;
        };
        // 6: could not become nobody.
        QCOMPARE(asOrdinaryUser(check, 6), 0);
    }

    // An import cancelled at any point: the table as it was, and no text of the imported cards
    // in the card file or its journal, while the store holds the file and once it is closed;
    // the close does not write the file afresh for it, and leaves it byte for byte as it was.
    // Pages another program freed, which SQLite fills again without keeping their old bytes
    // in the journal, are among them; so is a session that deleted a card, whose close writes
    // the file afresh anyway.
    void aCancelledImportLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("session");
        QTest::newRow("while the table's cards are matched") << "matching"
                                                             << "";
        QTest::newRow("while the file is read") << "reading"
                                                << "";
        QTest::newRow("with the preview ready") << "ready"
                                                << "";
        QTest::newRow("once the import has begun") << "begun"
                                                   << "";
        QTest::newRow("after the first slice of cards") << "first slice"
                                                        << "";
        QTest::newRow("after most of the cards, the cache written out") << "most"
                                                                        << "";
        QTest::newRow("after most of the cards, into pages another program freed") << "most"
                                                                                   << "freed";
        QTest::newRow("after most of the cards, in a session that deleted a card") << "most"
                                                                                   << "deleted";
    }

    void aCancelledImportLeavesNoTrace()
    {
        QFETCH(QString, at);
        QFETCH(QString, session);
        Scene scene;
        QVERIFY(scene.ready());
        if (session == "freed") {
            scene.store().close();
            QVERIFY(scene.file().exec(
                QStringLiteral("DELETE FROM \"Contacts\" WHERE rowid BETWEEN 200 AND 900")));
            QVERIFY(freePages(scene.file().path()) > 0);
            QVERIFY(scene.open());
        }
        QVector<CardFields> expected = scene.before();
        if (session == "deleted") {
            QVERIFY(scene.store().deleteRecord());
            expected.remove(Current);
            QVERIFY(scene.store().moveTo(Current));
        }
        const QString path = scene.path(QStringLiteral("cards.csv"));
        qint64 cards = 0;
        QVERIFY(writeCsv(path, 3 << 20, &cards));
        QVERIFY(!filesIn(scene.file().folder()).contains(Marker));

        CardImport import(&scene.store(), path);
        const auto cancelWhen = [&](const std::function<bool()> &now) {
            drive(import, callsFor(QFileInfo(path).size(), cards), [&](int) {
                if (!import.isOver() && now())
                    import.cancel();
            });
        };
        if (at == "matching") {
            QVERIFY(import.step(0));
            QCOMPARE(import.stage(), CardImport::Stage::Matching);
            import.cancel();
        } else if (at == "reading") {
            cancelWhen([&]() { return import.csv()->position() > 0 && import.csv()->isChecked(); });
        } else {
            drive(import, callsFor(QFileInfo(path).size(), cards));
            QCOMPARE(import.stage(), CardImport::Stage::Ready);
            if (at != "ready") {
                QVERIFY(import.start(Today));
                const qint64 until = at == "begun" ? 0
                    : at == "first slice"          ? CardImport::CardsPerBatch
                                                   : cards - CardImport::CardsPerBatch;
                cancelWhen([&]() { return import.added() >= until; });
            }
            if (at == "ready")
                import.cancel();
        }
        QCOMPARE(import.stage(), CardImport::Stage::Cancelled);
        if (at != "matching" && at != "reading" && at != "ready")
            QCOMPARE(import.message(),
                QStringLiteral("The import was cancelled: no card was imported, and Contacts is"
                               " as it was."));
        if (at == "most")
            QVERIFY(import.added() >= cards - CardImport::CardsPerBatch);
        QVector<CardFields> now;
        QVERIFY(scene.readAll(&now));
        QCOMPARE(now.size(), expected.size());
        QVERIFY(now == expected);
        QCOMPARE(scene.store().recordCount(), qint64(expected.size()));
        QStringList files;
        if (session.isEmpty()) {
            // Nothing of the import's was written outside the pages the rollback put back or
            // cut off: not even while the file is held.
            QVERIFY2(!filesIn(scene.file().folder(), &files).contains(Marker),
                qPrintable(QStringLiteral("imported text in %1 while the file is held")
                               .arg(files.join(QLatin1String(", ")))));
            const QString closed = scene.closedAsItWas();
            QVERIFY2(closed.isEmpty(), qPrintable(closed));
        } else {
            // Free pages are filled again without their old bytes in the journal, so the
            // cancelled cards' text is in them until the close writes the file afresh.
            const ino_t inode = scene.inode();
            scene.store().close();
            QVERIFY2(scene.inode() != inode, "the close did not write the file afresh");
            QCOMPARE(freePages(scene.file().path()), 0);
        }
        files.clear();
        QVERIFY2(!filesIn(scene.file().folder(), &files).contains(Marker),
            qPrintable(QStringLiteral("imported text in %1 after closing")
                           .arg(files.join(QLatin1String(", ")))));
        QCOMPARE(scene.file().column(QStringLiteral("Contacts"), QStringLiteral("Name")).size(),
            expected.size());
    }
};

QTEST_GUILESS_MAIN(TestImportStore)
#include "tst_importstore.moc"
