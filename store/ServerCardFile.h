#pragma once

#include "CardBackend.h"

#include <QString>

#include <memory>

// The card file on a PostgreSQL server, shared by the office: the store's second storage.
// A card folder that holds orvel1.server opens the server it names instead of orvel1.mdb.
namespace ServerCardFile {

// The file beside orvel1.mdb that names the server.
inline constexpr char FileName[] = "orvel1.server";

// The libpq connection string in a server file: its first line that is neither blank nor a
// comment (#), a connection string (key=value ..., or a postgresql:// URI) or a service name
// from the service file. A password in it is refused (ErrServerSettings), since the file is
// read by everyone who uses the PC: passwords go in ~/.pgpass or the service file. The reason
// goes to *message.
StoreError::Error readServerFile(const QString &path, QString *conninfo, QString *message);
// The same checks on the text itself.
StoreError::Error checkConnectionString(const QString &text, QString *conninfo, QString *message);

// Storage on a server; open() takes the path of the server file.
std::unique_ptr<CardBackend> makeBackend();

// Sets up a card file on the server the connection string names: the three tables and what
// the program needs beside them. Run again on a card file set up before, it adds what that
// lacks and folds the text of cards that have none, for finding (saying how many in
// *message); it refuses (ErrFileExists) when there is nothing to add or fold.
StoreError::Error create(const QString &conninfo, QString *message);
// The statements that make a clerk's role: it may read and write the cards and nothing else.
QString clerkRoleSql(const QString &role);
// Copies every card of an SQLite card file onto the server, table by table and in key order,
// in one transaction, and checks each table's row count. Refuses a server card file that
// already holds cards (ErrFileExists).
StoreError::Error copyFrom(const QString &cardFile, const QString &conninfo, QString *message);

} // namespace ServerCardFile
