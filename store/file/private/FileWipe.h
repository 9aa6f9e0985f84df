#pragma once

#include "CardBackend.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct sqlite3;
struct FileConnection;
class FileJournal;
class FileStatements;

// Deleted means gone: SQLite's secure_delete clears a deleted record's cell, but the b-tree's
// rebalancing leaves copies of cells in the unused middle of pages, so some deleted and
// replaced text stays readable in the file. Closing after a session that deleted or replaced
// text therefore writes the file afresh without it (VACUUM INTO a file beside it, synced, put
// in place by one rename while both are held), and so does the first close after any change of
// a file that is not known to be clean (one from before, or from another SQLite tool). The file
// keeps a mark, trovask_wiped: the change counter of its header (which every writing SQLite
// program raises) as it was when it was last left clean, or 0 when a wipe is owed.
class FileWipe : public StoreError
{
public:
    FileWipe(FileConnection &connection, FileStatements &statements, FileJournal &journal)
        : m_connection(connection)
        , m_statements(statements)
        , m_journal(journal)
    { }
    FileWipe(const FileWipe &) = delete;
    FileWipe &operator=(const FileWipe &) = delete;

    // The file written afresh at close, beside the card file until it takes its place.
    static QString fileOf(const QString &path) { return path + QStringLiteral("-wipe"); }
    // The file's change counter and whether it is in WAL mode, from its header; false when the
    // header cannot be read.
    static bool readHeader(sqlite3 *db, quint32 *counter, bool *wal = nullptr);
    // Marks the file clean as it now stands; an SQLite result code.
    static int markClean(sqlite3 *db);

    // Once the file at `path` is held: how it stood before anything here writes, and what a
    // stopped wipe left beside it goes.
    void opened(const QString &path);
    // This session deleted or replaced text: closing wipes.
    void textReplaced() { m_replacedText = true; }
    // Whether the file's mark says a wipe is owed, as this session wrote it.
    bool owed() const { return m_owed; }
    void setOwed() { m_owed = true; }
    // At close, when the file was opened and held: wipes it if need be. `*replacement`: the
    // connection that holds the file put in place, to be closed last.
    Error run(const CardBackend::Progress &progress, sqlite3 **replacement);
    // The file closed: nothing known of the next.
    void reset();

    // Called before each step of the wipe ("copy", "rename", "sync": the folder's) and once the
    // folder is synced ("synced").
    void setBeforeStep(std::function<void(const char *step)> hook)
    {
        m_beforeStep = std::move(hook);
    }

private:
    Error besideAndRename(
        const QByteArray &name, const CardBackend::Progress &progress, sqlite3 **replacement);
    Error inPlace(const CardBackend::Progress &progress);
    void step(const char *step) const
    {
        if (m_beforeStep)
            m_beforeStep(step);
    }

    FileConnection &m_connection;
    FileStatements &m_statements;
    FileJournal &m_journal;
    // The header's change counter and whether the file was in WAL mode when opened, whether
    // this session deleted or replaced text, and whether the mark says a wipe is owed.
    quint32 m_counterAtOpen = 0;
    bool m_walAtOpen = false;
    bool m_replacedText = false;
    bool m_owed = false;
    std::function<void(const char *)> m_beforeStep;
};
