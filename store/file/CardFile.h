#pragma once

#include "CardBackend.h"

#include <QString>

#include <QStringList>

#include <array>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// The card file on disk, an SQLite database: the store's first storage.

// Writes a new card file with the three empty tables and their index; never touches an
// existing file, and leaves nothing behind when it fails.
StoreError::Error createCardFile(const QString &path);

// Storage on a card file, for RecordStore.
std::unique_ptr<CardBackend> makeCardFileBackend();

// Fills a card file that createCardFile() has just made, as a converter does: every card goes
// in one transaction, and commit() syncs the file, so that it holds all the cards or none.
// SQLite tools' writes keep the file's counts and find signatures right by the file's own
// triggers, so the file opens as any other.
class NewCardFile
{
public:
    NewCardFile();
    ~NewCardFile();
    NewCardFile(const NewCardFile &) = delete;
    NewCardFile &operator=(const NewCardFile &) = delete;

    StoreError::Error open(const QString &path);
    // A card of the table: the five fields, in the order of CardSchema::fieldNames().
    StoreError::Error add(CardTable table, const QStringList &fields);
    StoreError::Error commit();
    // The reason behind the last error, in SQLite's words. A file too big for the disk, the
    // user's quota or the file size limit is ErrDiskFull.
    QString errorDetail() const { return m_detail; }

private:
    StoreError::Error failure(int code);

    sqlite3 *m_db = nullptr;
    std::array<sqlite3_stmt *, CardSchema::TableCount> m_insert {};
    QString m_detail;
};
