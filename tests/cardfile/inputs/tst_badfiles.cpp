/*
 * Lays a wrong or odd card file on disk, opens it through RecordStore and checks the error number
 * it raises or the text it shows. One data-driven test spoils a well-filled file with make(); the
 * other inserts a single SQL expression into the columns of one record. Both hash the file before
 * the store opens it and again after close(), so a write in between fails the case. Counters
 * raised at the end of a passing case feed the summary line printed last.
 */
#include "RecordStore.h"
#include "TempCardFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

// Whatever lies at the card file's place when the program opens it: each bad file gets its own
// clear error, values another tool left in the fields show as text, and the file is never
// changed by being looked at.
class TestBadFiles : public QObject
{
    Q_OBJECT

    int m_cases = 0;
    int m_unchanged = 0;

    // Anything but a readable regular file gives an empty array. A missing file, a dangling link
    // and a directory therefore compare empty with empty, and the comparison still fails if
    // opening creates a regular file there.
    static QByteArray hashOf(const QString &path)
    {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return QByteArray();
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        // Removing first puts the bytes in a new file instead of overwriting the one fill() made.
        QFile::remove(path);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    static QByteArray randomBytes(int size, quint32 seed)
    {
        // The fixed seed gives the same bytes on each run, so a failing case can be repeated.
        QRandomGenerator random(seed);
        QByteArray bytes(size, '\0');
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    }

    // Lays the bad file of the given kind where the store will look.
    static void make(const QString &kind, TempCardFile &file)
    {
        // QVERIFY in a helper returns from that helper alone, so whoever calls make() must look at
        // QTest::currentTestFailed() before going on.
        const QString path = file.path();
        QVERIFY(file.fill(QStringLiteral("Contacts"), 500));
        const QByteArray good = readFile(path);
        // The cuts and offsets below need more than 16384 bytes: one page is then a real
        // truncation, half the file is over 8192 bytes, and the page at 4096 to 8191 lies inside
        // it.
        QVERIFY(good.size() > 4 * 4096);
        if (kind == QLatin1String("missing")) {
            QVERIFY(QFile::remove(path));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(file.folder() + QStringLiteral("/gone"), path));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir(file.folder()).mkdir(QStringLiteral("orvel1.mdb")));
        } else if (kind == QLatin1String("empty")) {
            writeFile(path, QByteArray());
        } else if (kind == QLatin1String("random")) {
            writeFile(path, randomBytes(64 * 1024, 5));
        } else if (kind == QLatin1String("random after header")) {
            // The 15 characters and the literal's closing NUL make up the 16 bytes, so the length
            // must be given; without it the NUL would be lost.
            writeFile(path, QByteArray("SQLite format 3", 16) + randomBytes(64 * 1024, 7));
        } else if (kind == QLatin1String("text")) {
            writeFile(path, "Name,Phone\nSmith,555-0100\n");
        } else if (kind == QLatin1String("access")) {
            writeFile(path,
                QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4096 * 3, '\0'));
        } else if (kind == QLatin1String("bad header")) {
            // SQLite keeps the page size big-endian at bytes 16 and 17, so 00 03 reads as 3, which
            // is no power of two from 512 up.
            QByteArray bad = good;
            bad[16] = '\x00'; // a page size of 3 bytes
            bad[17] = '\x03';
            writeFile(path, bad);
        } else if (kind == QLatin1String("one page")) {
            // The first page stays whole with its good header, so what is wrong is the missing
            // rest.
            writeFile(path, good.left(4096));
        } else if (kind == QLatin1String("half")) {
            writeFile(path, good.left(good.size() / 2));
        } else if (kind == QLatin1String("damaged")) {
            QByteArray bad = good;
            // The whole second page: the root of "Contacts".
            bad.replace(4096, 4096, QByteArray(4096, '\x5a'));
            writeFile(path, bad);
        } else if (kind == QLatin1String("table missing")) {
            // From here on the file remains a sound database; just its schema differs from what
            // the store expects.
            QVERIFY(file.exec(QStringLiteral("DROP TABLE \"Contacts\"")));
        } else if (kind == QLatin1String("field missing")) {
            QVERIFY(file.exec(QStringLiteral("ALTER TABLE \"Contacts\" DROP COLUMN \"Fax\"")));
        } else {
            QFAIL("unknown kind");
        }
    }

private slots:
    void badFilesGetTheirOwnError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("missing file") << "missing" << int(RecordStore::ErrFileMissing);
        QTest::newRow("dangling symlink") << "dangling" << int(RecordStore::ErrFileMissing);
        QTest::newRow("a directory") << "directory" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("zero bytes") << "empty" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("random bytes") << "random" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("random bytes after a good header")
            << "random after header" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("plain text") << "text" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("a cut-off old Access file")
            << "access" << int(RecordStore::ErrAccessDamaged);
        QTest::newRow("bad header") << "bad header" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("one page") << "one page" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("half a file") << "half" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("a damaged page") << "damaged" << int(RecordStore::ErrNotDatabase);
        QTest::newRow("table missing") << "table missing" << int(RecordStore::ErrTableMissing);
        QTest::newRow("field missing") << "field missing" << int(RecordStore::ErrFieldMissing);
    }

    void badFilesGetTheirOwnError()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        TempCardFile file;
        make(kind, file);
        if (QTest::currentTestFailed())
            return;
        const QByteArray before = hashOf(file.path());
        // QDir::System makes the listing include broken symbolic links, which it would otherwise
        // leave out.
        const QStringList folderBefore
            = QDir(file.folder()).entryList(QDir::AllEntries | QDir::System);

        RecordStore store;
        QList<int> raised;
        connect(&store, &RecordStore::error, this, [&](int number, int *response) {
            raised << number;
            *response = 0;
        });
        store.setDatabaseName(file.path());
        store.openAtStart();
        // Comparing the whole list also fails when one opening raises a second error, or the same
        // one twice.
        QCOMPARE(raised, QList<int> { error });
        // After the failed opening the store must act as an empty one: at the end, no records, and
        // moving or saving refused.
        QVERIFY(store.eof());
        QCOMPARE(store.recordCount(), 0);
        QVERIFY(!store.moveNext());
        QVERIFY(!store.updateRecord());
        const QString text = RecordStore::errorText(error);
        QVERIFY(!text.isEmpty());
        // Each expected error needs wording of its own, so a text starting with "Unexpected"
        // fails.
        QVERIFY(!text.startsWith(QLatin1String("Unexpected")));
        store.close();

        QCOMPARE(hashOf(file.path()), before);
        QCOMPARE(QDir(file.folder()).entryList(QDir::AllEntries | QDir::System), folderBefore);
        // A failed check returns earlier, so the counters count completed cases alone.
        ++m_cases;
        ++m_unchanged;
        qInfo("bad file \"%s\": error %d, \"%s\"; file and folder unchanged", qPrintable(kind),
            error, qPrintable(text));
    }

    void valuesOfOtherTypesShowAsText_data()
    {
        // The value is SQL text pasted into the INSERT, not a bound string, which lets a row
        // choose the storage type: x'414243' is a blob and 1.5 a real.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        // QString treats null and empty as equal, so this row accepts either.
        QTest::newRow("NULL") << "NULL" << QString();
        QTest::newRow("integer") << "5550123" << QStringLiteral("5550123");
        // The smallest 64-bit integer: a detour through a double would not keep these digits.
        QTest::newRow("negative integer")
            << "-9223372036854775808" << QStringLiteral("-9223372036854775808");
        QTest::newRow("real") << "1.5" << QStringLiteral("1.5");
        QTest::newRow("blob of text") << "x'414243'" << QStringLiteral("ABC");
        // The byte ff cannot occur in UTF-8, so it turns into U+FFFD between A and B.
        QTest::newRow("blob of broken UTF-8") << "x'41ff42'" << QStringLiteral("A\uFFFDB");
        // The explicit length 3 keeps the NUL and the B in the expected string.
        QTest::newRow("blob with a NUL byte") << "x'410042'" << QString::fromLatin1("A\0B", 3);
        // The closing c3 announces a second byte that never comes, so it gives a replacement
        // character as well.
        QTest::newRow("invalid UTF-8 as text")
            << "CAST(x'41ff42c3' AS TEXT)" << QStringLiteral("A\uFFFDB\uFFFD");
        QTest::newRow("1 MB of text")
            << "printf('%.*c', 1048576, 'm')" << QString(1048576, QLatin1Char('m'));
        QTest::newRow("1 MB blob") << "zeroblob(1048576)" << QString(1048576, QChar(0));
    }

    void valuesOfOtherTypesShowAsText()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        TempCardFile file;
        // Written by another tool: every field of one record holds the value.
        QVERIFY(file.exec(
            QStringLiteral("INSERT INTO \"Contacts\" VALUES(%1,%1,%1,%1,%1)").arg(value)));
        // Taken after the INSERT, so the hash covers the odd values too.
        const QByteArray before = hashOf(file.path());
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        QCOMPARE(store.recordCount(), 1);
        for (int field = 0; field < RecordStore::FieldCount; ++field)
            QCOMPARE(store.field(RecordStore::Field(field)), shown);
        QVector<RecordStore::GridRow> rows;
        // Ten rows are asked for and one exists, so the grid must return just that one.
        QVERIFY(store.gridRows(0, 10, &rows));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().name, shown);
        QVERIFY(store.moveLast());
        store.close();
        QCOMPARE(hashOf(file.path()), before);
        ++m_cases;
        ++m_unchanged;
    }

    void cleanupTestCase()
    {
        qInfo("Proof 5 (bad files): %d cases, %d answered with their own error or shown as "
              "text, file hash unchanged in %d, no crash",
            m_cases, m_cases, m_unchanged);
    }
};

// No window is made here, so a QCoreApplication is enough. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
