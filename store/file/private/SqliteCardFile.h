#pragma once

#include "CardBackend.h"
#include "CardSignature.h"
#include "FileBatch.h"
#include "FileCounts.h"
#include "FileFinder.h"
#include "FileJournal.h"
#include "FileStatements.h"
#include "FileWipe.h"
#include "FileWrites.h"

#include <QString>

#include <functional>

// The card file as storage: one exclusive SQLite connection, each statement prepared once
// (FileStatements), and the counts of the open table (FileCounts), which turn positions into
// keys (rowids) without reading the table. Records keep the order they were added in, which is
// rowid order. This class opens, lays out and closes the file, chooses a table and reads it; the
// writes (FileWrites, and many new cards as one: FileBatch), the search's signatures (FileFinder),
// the journal's length (FileJournal) and the wipe at close (FileWipe) are each a part of their own,
// over the same connection.
class SqliteCardFile final : public CardBackend
{
public:
    SqliteCardFile() = default;
    ~SqliteCardFile() override;
    SqliteCardFile(const SqliteCardFile &) = delete;
    SqliteCardFile &operator=(const SqliteCardFile &) = delete;

    static Error createFile(const QString &path);

    Error open(const QString &path) override;
    void close() override;
    Error closeTelling(const Progress &progress) override;
    bool isOpen() const override { return m_connection.db != nullptr; }

    Error selectTable(CardTable table) override;
    qint64 count() const override { return m_counts.total(); }
    // After a write whose outcome could not be told (an import's commit), the open table is
    // counted afresh in memory, so that what the write stored can be reached; the file's counts
    // stay marked, to be counted afresh when next opened.
    Error recount() override;

    Error readAt(qint64 position, CardRecord *record) override;
    Error positionOf(CardKey key, qint64 *position) override;
    Error rows(qint64 first, int count, QVector<GridRow> *rows) override;
    Error insert(const CardFields &fields, CardKey *key) override
    {
        return m_writes.insert(fields, key);
    }
    Error update(const CardRecord &seen, const CardFields &fields) override
    {
        return m_writes.update(seen, fields);
    }
    Error remove(const CardRecord &seen) override { return m_writes.remove(seen); }
    Error cardsAfter(CardKey after, int count, QVector<CardRecord> *cards) override;
    Error utf8PageAfter(CardKey after, int count, QVector<Utf8Card> *page) override;
    Error beginBatch() override { return m_batch.begin(); }
    Error addBatch(const QVector<CardFields> &cards) override { return m_batch.add(cards); }
    Error commitBatch(CardKey *first) override { return m_batch.commit(first); }
    void cancelBatch() override { m_batch.cancel(); }
    bool batchUnsure() const override { return m_batch.unsure(); }

    Error findStep(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next) override
    {
        return m_finder.step(filter, from, cards, found, next);
    }
    bool findIndexNeedsBuild() override { return m_finder.needsBuild(); }
    Error findIndexBuildStep(int cards, qint64 *done, qint64 *total) override
    {
        return m_finder.buildStep(cards, done, total);
    }
    void findIndexBuildCancel() override { m_finder.cancelBuild(); }
    Error findIndexLoadStep(int cards, bool *loaded) override
    {
        return m_finder.loadStep(cards, loaded);
    }

    // Cards another tool changed that opening a table signs afresh, at most; more need a build.
    static constexpr qint64 PendingAtMost = FileFinder::PendingAtMost;

    // The file written afresh at close, beside the card file until it takes its place.
    static QString wipeFileOf(const QString &path) { return FileWipe::fileOf(path); }
    // For the crash and lock proofs: called before each step of the wipe ("copy", "rename",
    // "sync": the folder's) and once the folder is synced ("synced"), so that a test can stop
    // the process, or look at the files, between any two calls of the close.
    void setBeforeWipeStep(std::function<void(const char *step)> hook)
    {
        m_wipe.setBeforeStep(std::move(hook));
    }

private:
    // Writes the counts of the table left behind back to the file; a failure leaves the file
    // marked, to be counted afresh when next opened.
    Error saveCounts();
    // The card read or placed last, a place to count the next positions from.
    void knowPosition(CardKey key, qint64 position);
    void forgetTable();
    // Runs the walk of up to `count` cards after the key, handing each row to `row`.
    Error walkAfter(CardKey after, int count, const std::function<void(sqlite3_stmt *)> &row);

    FileConnection m_connection;
    FileStatements m_statements { m_connection };
    FileJournal m_journal { m_statements };
    FileCounts m_counts { m_connection, m_statements };
    FileWipe m_wipe { m_connection, m_statements, m_journal };
    FileFinder m_finder { m_connection, m_statements, m_counts, m_journal, *this };
    FileWrites m_writes { m_connection, m_statements, m_counts, m_journal, m_finder, m_wipe };
    FileBatch m_batch { m_connection, m_statements, m_counts, m_journal, m_finder, m_wipe,
        m_writes };
    bool m_wiping = false; // closing is wiping the file: nothing else may use the connection
    bool m_held = false; // opened: from a successful open() to close()
};
