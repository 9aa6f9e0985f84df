#pragma once

#include "RecordStore.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include <sqlite3.h>

#include <array>

// What the crash driver's edits look like, and how a file is checked against the edits the
// driver saw acknowledged. Every field of a record names the edit that wrote it.
namespace EditCheck {

using Fields = std::array<QString, 5>;

inline Fields fieldsFor(qint64 id, int memoRepeats)
{
    const QString tag = QStringLiteral("e%1-").arg(id);
    return { tag + QStringLiteral("name"), tag + QStringLiteral("ph"), tag + QStringLiteral("fax"),
        (tag + QStringLiteral("memo;")).repeated(memoRepeats), tag + QStringLiteral("date") };
}

// The edit number a field carries, or -1.
inline qint64 idOf(const QString &field)
{
    if (!field.startsWith(QLatin1Char('e')))
        return -1;
    const int dash = field.indexOf(QLatin1Char('-'));
    bool ok = false;
    const qint64 id = field.mid(1, dash - 1).toLongLong(&ok);
    return ok && dash > 1 ? id : -1;
}

struct Edit
{
    char kind = 0;
    qint64 newId = 0;
    qint64 oldId = 0;
};

inline void apply(QSet<qint64> *ids, const Edit &edit)
{
    if (edit.kind != 'A')
        ids->remove(edit.oldId);
    if (edit.kind != 'D')
        ids->insert(edit.newId);
}

// The driver's log: acknowledged edits, the one it had begun when it stopped, if any, and
// where that edit's write stood.
struct Log
{
    QList<Edit> acknowledged;
    bool hasPending = false;
    Edit pending;
    bool ready = false;
    QByteArray failure;
    int writesBegun = 0;
    // The stop came between the first journal write of a transaction and its commit.
    bool insideWrite = false;
    // Closing had begun; the last step of the wipe begun ("copy", "rename", "sync"); the close
    // was done, with that many calls.
    bool closing = false;
    QByteArray lastStep;
    bool closed = false;
    int closeCalls = 0;

    static Log parse(const QByteArray &output)
    {
        Log log;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (line == "ready") {
                log.ready = true;
            } else if (line == "W") {
                ++log.writesBegun;
                log.insideWrite = true;
            } else if (line == "C") {
                log.insideWrite = false;
            } else if (line == "K" && log.hasPending) {
                log.acknowledged << log.pending;
                log.hasPending = false;
            } else if (line == "X") {
                log.closing = true;
            } else if (line.startsWith("S ")) {
                log.lastStep = line.mid(2);
            } else if (line.startsWith("Z ")) {
                log.closed = true;
                log.closeCalls = line.mid(2).toInt();
            } else if (line.startsWith('F')) {
                log.failure = line;
            } else if (parts.size() == 3) {
                log.pending = { parts[0].at(0), parts[1].toLongLong(), parts[2].toLongLong() };
                log.hasPending = true;
            }
        }
        return log;
    }
};

// True when a rollback journal beside the file still holds a transaction to roll back: in
// exclusive mode SQLite keeps the journal and commits by clearing (or truncating) its header.
inline bool hotJournal(const QString &path)
{
    QFile journal(path + QStringLiteral("-journal"));
    if (!journal.open(QIODevice::ReadOnly))
        return false;
    return journal.read(8) == QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
}

// What a file holds after a stop, as plain SQLite sees it. Opening it read-write rolls a hot
// journal back with SQLite's own recovery; StoreView leaves that to the store.
struct FileState
{
    bool intact = false; // opens and passes integrity_check
    bool hotJournal = false;
    QSet<qint64> ids;
    int torn = 0; // records whose fields come from different edits, or from none
    QString problem;

    static FileState read(const QString &path)
    {
        FileState state;
        state.hotJournal = EditCheck::hotJournal(path);
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(
                QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK) {
            state.problem = QStringLiteral("open: ") + QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_close(db);
            return state;
        }
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
        QString verdict;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            verdict
                += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        state.intact = verdict == QLatin1String("ok");
        if (!state.intact)
            state.problem = QStringLiteral("integrity_check: ") + verdict
                + QString::fromUtf8(sqlite3_errmsg(db));
        int rc = sqlite3_prepare_v2(
            db, "SELECT Name, Phone, Fax, Memo, \"UpDate\" FROM Contacts", -1, &stmt, nullptr);
        while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            Fields fields;
            for (int column = 0; column < 5; ++column)
                fields[column] = QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
            const qint64 id = idOf(fields[0]);
            const Fields expected = fieldsFor(id, 1);
            bool whole = id >= 0 && !state.ids.contains(id);
            for (int column : { 1, 2, 4 })
                whole = whole && fields[column] == expected[column];
            whole = whole && !fields[3].isEmpty()
                && fields[3] == expected[3].repeated(fields[3].size() / expected[3].size());
            if (whole)
                state.ids.insert(id);
            else
                ++state.torn;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return state;
    }
};

// What the store shows when it is the first to open a file that a stop left behind, as the
// next start of the program is: its own open path finds a hot journal and rolls it back.
// Every record is then read through the store, and the count it keeps in the file must match
// the rows it reads.
struct StoreView
{
    int error = 0; // raised at opening, or by a read
    bool hotBefore = false;
    bool hotAfter = false; // still hot once the store has opened and closed the file
    qint64 count = 0;
    QSet<qint64> ids;
    int unnamed = 0; // rows whose name carries no edit number, or one seen before
    QString problem;

    static StoreView open(const QString &path)
    {
        StoreView view;
        view.hotBefore = hotJournal(path);
        {
            RecordStore store;
            QObject::connect(&store, &RecordStore::error, [&view](int number, int *response) {
                view.error = number;
                *response = 0;
            });
            store.setDatabaseName(path);
            store.openAtStart();
            if (!view.error)
                view.read(store);
            store.close();
        }
        view.hotAfter = hotJournal(path);
        return view;
    }

private:
    void read(RecordStore &store)
    {
        count = store.recordCount();
        QVector<RecordStore::GridRow> rows;
        if (!store.gridRows(0, int(count), &rows)) {
            error = store.lastError();
            return;
        }
        for (const RecordStore::GridRow &row : rows) {
            const qint64 id = idOf(row.name);
            if (id < 0 || ids.contains(id))
                ++unnamed;
            else
                ids.insert(id);
        }
        if (rows.size() != count) {
            problem = QStringLiteral("the store counts %1 records and reads %2")
                          .arg(count)
                          .arg(rows.size());
        } else if (count > 0 && !store.moveLast()) {
            error = store.lastError();
        } else if (count > 0 && store.field(RecordStore::Name) != rows.last().name) {
            problem = QStringLiteral("the last record is %1, the last row read %2")
                          .arg(store.field(RecordStore::Name), rows.last().name);
        }
    }
};

struct Verdict
{
    int lost = 0; // acknowledged edits the file does not show
    int stray = 0; // records that no edit, acknowledged or begun, explains
};

// Compares the file with the acknowledged edits applied to `before`; the edit under way at
// the stop may or may not have landed, whole. With a hot journal left beside the file it had
// not committed: the next start must roll it back, so it must not show.
inline Verdict compare(
    const QSet<qint64> &before, const Log &log, const QSet<qint64> &found, bool hotJournal)
{
    QSet<qint64> expected = before;
    for (const Edit &edit : log.acknowledged)
        apply(&expected, edit);
    QSet<qint64> withPending = expected;
    if (log.hasPending)
        apply(&withPending, log.pending);
    Verdict best { int((expected - found).size()), int((found - expected).size()) };
    const Verdict other { int((withPending - found).size()), int((found - withPending).size()) };
    if (!hotJournal && other.lost + other.stray < best.lost + best.stray)
        best = other;
    return best;
}

} // namespace EditCheck
