#pragma once

#include "CardBackend.h"
#include "CardSignature.h"
#include "FileChecks.h"
#include "FindIndex.h"
#include "PositionIndex.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The card file as storage: one exclusive SQLite connection, each statement prepared once, and
// the position index, which turns positions into keys (rowids) without reading the table.
//
// Records keep the order they were added in, which is rowid order. Positions come from the
// number of rows in each block of 1024 rowids (PositionIndex); these counts and each table's
// total live in the file beside the tables (trovask_blocks, trovask_counts). Triggers in the
// file keep them right when another SQLite tool writes a table. This connection switches the
// triggers off and keeps the counts of the open table itself, so that a record stored or
// deleted writes no more pages than the record: the first such write after the table is opened
// also takes the table's total out of trovask_counts, in the same transaction, and leaving the
// table (closing the file or choosing another table) writes the counts back with the total in
// one transaction. A table without its total, as a crash leaves it, is counted afresh from the
// table when it is opened. Opening a table reads its total and its first record; the block
// counts, a few hundred small rows, are read when another position is first asked for, or
// before the first write.
//
// Finding: each card table has a table of signatures beside it (FindIndex), written in the same
// transaction as the card by every write of this connection. Other SQLite tools run triggers
// that list the cards they changed; the first search of a table makes their signatures afresh
// when they are few (opening a table only reads), and otherwise (or when the signatures are
// missing, of an older format or damaged) the table's signatures need a build, and a search reads
// every card until they have one. A search loads the signatures into memory, a slice at a time, and
// keeps them in step with the writes.
//
// Deleted means gone: SQLite's secure_delete clears a deleted record's cell, but the b-tree's
// rebalancing leaves copies of cells in the unused middle of pages, so some deleted and
// replaced text stays readable in the file. Closing after a session that deleted or replaced
// text therefore writes the file afresh without it (VACUUM INTO a file beside it, synced, put
// in place by one rename while both are held), and so does the first close after any change of
// a file that is not known to be clean (one from before, or from another SQLite tool). The file
// keeps a mark, trovask_wiped: the change counter of its header (which every writing SQLite
// program raises) as it was when it was last left clean, or 0 when a wipe is owed.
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
    bool isOpen() const override { return m_db != nullptr; }

    Error selectTable(CardTable table) override;
    qint64 count() const override { return m_index.total(); }

    Error readAt(qint64 position, CardRecord *record) override;
    Error positionOf(CardKey key, qint64 *position) override;
    Error rows(qint64 first, int count, QVector<GridRow> *rows) override;
    Error insert(const CardFields &fields, CardKey *key) override;
    Error update(const CardRecord &seen, const CardFields &fields) override;
    Error remove(const CardRecord &seen) override;

    Error findStep(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next) override;
    bool findIndexNeedsBuild() override;
    Error findIndexBuildStep(int cards, qint64 *done, qint64 *total) override;
    void findIndexBuildCancel() override;
    Error findIndexLoadStep(int cards, bool *loaded) override;

    // Cards another tool changed that opening a table signs afresh, at most; more need a build.
    static constexpr qint64 PendingAtMost = 10000;

    // The file written afresh at close, beside the card file until it takes its place.
    static QString wipeFileOf(const QString &path) { return path + QStringLiteral("-wipe"); }
    // For the crash and lock proofs: called before each step of the wipe ("copy", "rename",
    // "sync": the folder's) and once the folder is synced ("synced"), so that a test can stop
    // the process, or look at the files, between any two calls of the close.
    void setBeforeWipeStep(std::function<void(const char *step)> hook)
    {
        m_beforeWipeStep = std::move(hook);
    }

private:
    // A prepared statement, finalized with its owner.
    class Statement
    {
    public:
        Statement() = default;
        ~Statement();
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;
        Error prepare(sqlite3 *db, const QString &sql);
        void finalize();
        explicit operator bool() const { return m_stmt != nullptr; }
        sqlite3_stmt *get() const { return m_stmt; }

    private:
        sqlite3_stmt *m_stmt = nullptr;
    };

    // The statements on the card table itself, each prepared at its first use after the table
    // is chosen and kept until another is.
    enum TableSql {
        ReadFrom, // the card `offset` on from a key, in key order: the key and its fields
        ReadBackFrom, // the same, back from a key
        ReadKey, // a card's fields by its key
        KeyBackFrom, // the key `offset` back from a key
        RowsFrom, // Name and Phone of `count` cards, `offset` on from a key
        CountFrom, // the cards with keys in [edge, key)
        CountBackTo, // the cards with keys in (key, edge]
        CountRange, // the cards with keys in [first, last], for counting a block
        NextKey, // the first key at or after a key
        KeyFrom, // the key `offset` on from a key, in key order
        Insert,
        Update,
        Delete,
        WalkFrom, // `count` cards from a key on, in key order: the key and the fields
        FindPut, // a card's signature row, in place of any before it
        FindDrop,
        FindLoad, // `count` signature rows after a key, in key order
        TableSqlCount
    };
    // The statements on the file's own tables, prepared at their first use: the index's tables
    // may only be made when a table is first chosen.
    enum FileSql {
        LookAtSchema,
        LoadTotal,
        ReadBlocks,
        StoreBlock,
        SetBlock,
        DropBlock,
        SetTotal,
        TakeOutTotal,
        JournalCut,
        JournalKept,
        OweWipe,
        FileSqlCount
    };

    static QString tableSql(TableSql which, CardTable table);
    static QString fileSql(FileSql which);
    sqlite3_stmt *tableStatement(TableSql which, Error *error);
    sqlite3_stmt *fileStatement(FileSql which, Error *error);
    Error stepDone(sqlite3_stmt *stmt);
    Error failure(int code) const;
    Error exec(const char *sql);
    QString tableName() const { return CardSchema::tableName(m_table); }

    Error read(CardKey key, CardFields *fields);
    // After a failed write: whether it reached the file all the same (fields given: the
    // record holds them; none: the record is gone), or whether that cannot be told.
    enum class Landed { No, Yes, Unknown };
    Landed outcome(Error error, CardKey key, const CardFields *fields);
    bool landed(Error error, CardKey key, const CardFields *fields)
    {
        return outcome(error, key, fields) == Landed::Yes;
    }
    // Runs a statement that adds or removes a record; unless the file is known to have the
    // table's total taken out already, it is taken out in the same transaction (*marking).
    Error countedWrite(sqlite3_stmt *stmt, bool *marking, const std::function<Error()> &sign = {});
    void afterCountedWrite(bool marking, Landed landed);
    // Writes the table's block counts and total back and so clears the mark. Left undone (the
    // file stays marked, and the next open counts afresh) when the counts held here may be
    // wrong: a write that failed where it could not be told whether it reached the file.
    Error saveCounts();
    Error rollbackIfOpen(Error error);
    // Wiping at close (see above). The mark reset to 0 in the transaction of the session's
    // first delete or replace, so that a crash before the wipe leaves the wipe owed.
    std::function<Error()> owingWipe(std::function<Error()> sign);
    // `*replacement`: the connection that holds the file put in place, to be closed last.
    Error wipe(const Progress &progress, sqlite3 **replacement);
    Error wipeBesideAndRename(
        const QByteArray &name, const Progress &progress, sqlite3 **replacement);
    Error wipeInPlace(const Progress &progress);
    void wipeStep(const char *step) const
    {
        if (m_beforeWipeStep)
            m_beforeWipeStep(step);
    }
    void setJournalTruncation(bool on);
    Error buildIndex(CardTable table);
    Error countBlocks(CardTable table);
    Error loadTotal(bool *found);
    Error readBlocks(qint64 *rows);
    // The blocks are read when a position other than the first is asked for, or before a write.
    Error loadBlocks();
    Error locate(qint64 position, PositionIndex::Anchor *anchor);
    // The card read or placed last, a place to count the next positions from.
    void knowPosition(CardKey key, qint64 position);
    void forgetTable();

    // Runs `write` and then `sign` (when given) in one transaction.
    Error signedWrite(const std::function<Error()> &write, const std::function<Error()> &sign);
    // Whether the open table's signatures in the file are usable. Never fails: anything wrong
    // makes the signatures need a build. Other tools' changes are signed when the signatures
    // are first wanted (drainPending).
    void inspectSignatures();
    // inspectSignatures() the first time the signatures are wanted after the table is chosen.
    void lookAtSignatures();
    void drainPending();
    // Whether the signatures in memory have as many keys in each block as the table.
    bool sameBlocks() const;
    void forgetSignatures();
    // The in-memory signatures after a write that reached the file: the card's new signature,
    // or none when `fields` is null.
    void signaturesFollow(CardKey key, const CardFields *fields);
    Error plainWalk(qint64 from, int cards, QVector<FoundCard> *found, qint64 *next);
    Error signatureWalk(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next);

    sqlite3 *m_db = nullptr;
    FileChecks::Identity m_identity;
    bool m_hasTable = false;
    CardTable m_table = CardTable::Contacts;
    std::array<Statement, TableSqlCount> m_tableSql;
    std::array<Statement, FileSqlCount> m_fileSql;
    PositionIndex m_index;
    // Whether the file has the open table's total taken out: Clean, it has it and the counts
    // in the file are the table's; Marked, it is taken out; Unsure, either (a write that
    // carried the mark, or the writing back, failed in a way that may have reached the file).
    enum class Mark { Clean, Marked, Unsure };
    Mark m_mark = Mark::Clean;
    bool m_countsInDoubt = false;
    // A new record whose insert failed where it may have reached the file anyway; the next
    // insert looks for it first, so that a retry never stores the record twice.
    CardKey m_uncertainKey = 0;
    CardFields m_uncertainFields;
    bool m_truncatingJournal = true; // journal_size_limit=0, as set at open

    // Wiping: the header's change counter and whether the file was in WAL mode when opened,
    // whether this session deleted or replaced text, and whether the mark says a wipe is owed.
    quint32 m_counterAtOpen = 0;
    bool m_walAtOpen = false;
    bool m_replacedText = false;
    bool m_wipeOwed = false;
    bool m_wiping = false; // closing is wiping the file: nothing else may use the connection
    bool m_held = false; // opened: from a successful open() to close()
    std::function<void(const char *)> m_beforeWipeStep;

    // Finding. Usable: the file's signatures of the open table are right, and every write of
    // this connection keeps them so. Unseen: not looked at since the table was chosen.
    enum class Signatures { Unseen, NeedBuild, Usable };
    Signatures m_signatures = Signatures::NeedBuild;
    bool m_pending = false; // other tools' changes not yet signed
    std::unique_ptr<FindIndex::Build> m_build;
    // The signatures in memory, in key order: index i is the card at position i once loaded.
    std::vector<CardKey> m_sigKeys;
    std::vector<CardSignature::Bits> m_sigBits;
    std::vector<CardSignature::Heads> m_sigHeads;
    bool m_sigLoaded = false;
    // A plain walk's place: the next position and the key of the card before it.
    qint64 m_walkNext = -1;
    CardKey m_walkKey = 0;
};
