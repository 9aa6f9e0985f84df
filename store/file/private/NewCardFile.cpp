/*
 * Fills a card file in a single transaction, from open() through any number of add() calls to
 * commit(). The connection and the prepared inserts are shared by these calls and released in the
 * destructor. An SQLite failure goes through failure(), which keeps SQLite's text in m_detail and
 * returns the store's error.
 */
#include "CardFile.h"

#include "FileSchema.h"
#include "SqliteErrors.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>

NewCardFile::NewCardFile() = default;

NewCardFile::~NewCardFile()
{
    // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
    for (sqlite3_stmt *insert : m_insert)
        sqlite3_finalize(insert);
    // Without commit() nothing of the cards reaches the file.
    sqlite3_close(m_db);
}

StoreError::Error NewCardFile::failure(int code)
{
    m_detail = QString::fromUtf8(sqlite3_errstr(code));
    const int systemErrno = m_db ? sqlite3_system_errno(m_db) : 0;
    // A file size limit shows the same way to the user: the cards do not fit.
    if (systemErrno == ENOSPC || systemErrno == EDQUOT || systemErrno == EFBIG)
        return StoreError::ErrDiskFull;
    const StoreError::Error error = storeErrorOf(code, systemErrno);
    // A code that counts as success elsewhere, such as SQLITE_ROW from an insert, still comes back
    // as an error here.
    return error ? error : StoreError::ErrDiskIo;
}

StoreError::Error NewCardFile::open(const QString &path)
{
    int rc = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "PRAGMA synchronous=FULL; BEGIN", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? StoreError::ErrNone : failure(rc);
}

StoreError::Error NewCardFile::add(CardTable table, const QStringList &fields)
{
    // A reference into the array, so the statement prepared for a table's first card serves its
    // later ones.
    sqlite3_stmt *&insert = m_insert[size_t(table)];
    if (!insert) {
        const QByteArray sql = FileSchema::insertCard(table).toUtf8();
        if (const int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &insert, nullptr))
            return failure(rc);
    }
    for (int i = 0; i < fields.size() && i < CardSchema::FieldCount; ++i) {
        const QByteArray utf8 = fields.at(i).toUtf8();
        sqlite3_bind_text64(insert, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()),
            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    const int step = sqlite3_step(insert);
    sqlite3_reset(insert);
    // Reset keeps bindings; cleared, a shorter next list leaves NULLs instead of this card's text.
    sqlite3_clear_bindings(insert);
    return step == SQLITE_DONE ? StoreError::ErrNone : failure(step);
}

StoreError::Error NewCardFile::commit()
{
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? StoreError::ErrNone : failure(rc);
}
