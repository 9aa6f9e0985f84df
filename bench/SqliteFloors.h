#pragma once

#include <QString>

#include <array>

struct sqlite3;
struct sqlite3_stmt;

// What SQLite itself takes on the same file, with nothing of ours in between.
namespace SqliteFloors {

using Fields = std::array<QString, 5>;

// Where the floor's open reads the number of cards from.
enum class Count {
    Stored, // the one row of floor_count, kept by a program that keeps its own count
    CountAll // SELECT count(*): a file that keeps no count (one made by another tool)
};

// A fresh connection reads the first card of Contacts and the number of cards, and makes the
// position text "Record 1 of N" from them: what the user waits for when a card file opens.
// Returns the time in ms, or a negative number when the file did not give what was expected.
double openFirstMs(const QString &path, Count count, qint64 expectedCount);

// A connection held open that reads cards by their key.
class Reader
{
public:
    explicit Reader(const QString &path);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool isValid() const { return m_read != nullptr; }
    // The five fields of the card with that key, as text.
    bool read(qint64 key, Fields *fields);

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_read = nullptr;
};

// Single-row writes, each its own durable transaction, with the store's settings (exclusive
// lock, rollback journal, synchronous FULL, secure_delete) and, like the store's connection,
// with the file's triggers switched off.
class Writer
{
public:
    explicit Writer(const QString &path);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool isValid() const { return m_update != nullptr; }
    // Whether the journal is cut to nothing at each commit (journal_size_limit=0), as the
    // store does after writes that replace or delete text, or kept for the next write to reuse.
    bool setCutJournal(bool cut);
    bool insert(const Fields &fields);
    bool update(qint64 key, const Fields &fields);
    bool remove(qint64 key);

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_remove = nullptr;
};

} // namespace SqliteFloors
