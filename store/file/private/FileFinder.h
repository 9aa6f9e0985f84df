#pragma once

#include "CardBackend.h"
#include "CardSignature.h"
#include "FindIndex.h"

#include <memory>
#include <vector>

struct FileConnection;
class FileCounts;
class FileJournal;
class FileStatements;

// Finding: each card table has a table of signatures beside it (FindIndex), written in the same
// transaction as the card by every write of this connection. Other SQLite tools run triggers
// that list the cards they changed; the first search of a table makes their signatures afresh
// when they are few (opening a table only reads), and otherwise (or when the signatures are
// missing, of an older format or damaged) the table's signatures need a build, and a search reads
// every card until they have one. A search loads the signatures into memory, a slice at a time, and
// keeps them in step with the writes.
class FileFinder : public StoreError
{
public:
    // `cards`: the card file itself, whose positions a search that reads every card starts from.
    FileFinder(FileConnection &connection, FileStatements &statements, FileCounts &counts,
        FileJournal &journal, CardBackend &cards)
        : m_connection(connection)
        , m_statements(statements)
        , m_counts(counts)
        , m_journal(journal)
        , m_cards(cards)
    { }
    FileFinder(const FileFinder &) = delete;
    FileFinder &operator=(const FileFinder &) = delete;

    // Cards another tool changed that opening a table signs afresh, at most; more need a build.
    static constexpr qint64 PendingAtMost = 10000;

    Error step(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next);
    bool needsBuild();
    Error buildStep(int cards, qint64 *done, qint64 *total);
    // A build left undone is rolled back: the file as it was.
    void cancelBuild() { m_build.reset(); }
    bool building() const { return m_build != nullptr; }
    Error loadStep(int cards, bool *loaded);

    // A table was chosen: its signatures are looked at when first wanted (a search, a write).
    void tableChosen() { m_signatures = Signatures::Unseen; }
    // No table: no build, no signatures.
    void forgetTable();
    // Whether the open table's signatures in the file are usable, looked at the first time they
    // are wanted after the table is chosen. Never fails: anything wrong makes the signatures need
    // a build.
    void lookAt();
    // Every write of this connection keeps the file's signatures right while they are usable.
    bool usable() const { return m_signatures == Signatures::Usable; }
    // The in-memory signatures after a write that reached the file: the card's new signature,
    // or none when `fields` is null.
    void follow(CardKey key, const CardFields *fields);
    // After a write that may not have reached the file: the signatures in memory go.
    void forgetSignatures();

private:
    void inspect();
    // Other tools' changes, signed when the signatures are first wanted.
    void drainPending();
    // Whether the signatures in memory have as many keys in each block as the table.
    bool sameBlocks() const;
    Error plainWalk(qint64 from, int cards, QVector<FoundCard> *found, qint64 *next);
    Error signatureWalk(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next);

    FileConnection &m_connection;
    FileStatements &m_statements;
    FileCounts &m_counts;
    FileJournal &m_journal;
    CardBackend &m_cards;

    // Usable: the file's signatures of the open table are right, and every write of this
    // connection keeps them so. Unseen: not looked at since the table was chosen.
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
