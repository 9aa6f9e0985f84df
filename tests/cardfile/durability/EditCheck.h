#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>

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

// The driver's log: acknowledged edits, and the one it had begun when it stopped, if any.
struct Log
{
    QList<Edit> acknowledged;
    bool hasPending = false;
    Edit pending;
    bool ready = false;
    QByteArray failure;

    static Log parse(const QByteArray &output)
    {
        Log log;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (line == "ready") {
                log.ready = true;
            } else if (line == "K" && log.hasPending) {
                log.acknowledged << log.pending;
                log.hasPending = false;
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
// journal back, as the next start of the program would.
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

struct Verdict
{
    int lost = 0; // acknowledged edits the file does not show
    int stray = 0; // records that no edit, acknowledged or begun, explains
};

// Compares the file with the acknowledged edits applied to `before`; the edit under way at
// the stop may or may not have landed, whole.
inline Verdict compare(const QSet<qint64> &before, const Log &log, const QSet<qint64> &found)
{
    QSet<qint64> expected = before;
    for (const Edit &edit : log.acknowledged)
        apply(&expected, edit);
    QSet<qint64> withPending = expected;
    if (log.hasPending)
        apply(&withPending, log.pending);
    Verdict best { int((expected - found).size()), int((found - expected).size()) };
    const Verdict other { int((withPending - found).size()), int((found - withPending).size()) };
    if (other.lost + other.stray < best.lost + best.stray)
        best = other;
    return best;
}

} // namespace EditCheck
