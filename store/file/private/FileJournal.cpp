#include "FileJournal.h"
#include "FileStatements.h"

void FileJournal::setTruncation(bool on)
{
    if (on == m_truncating)
        return;
    StoreError::Error error = StoreError::ErrNone;
    sqlite3_stmt *stmt
        = m_statements.file(on ? FileStatements::JournalCut : FileStatements::JournalKept, &error);
    // Zero from stepDone means success; after a failure the old flag lets a later call retry.
    if (stmt && !m_statements.stepDone(stmt))
        m_truncating = on;
}
