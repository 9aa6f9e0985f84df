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

// The reason a connection could not be made, from libpq's message: in plain words where the
// server could not prove who it is (no CA certificate, no TLS, a certificate of another
// authority or for another name), and never with text of the line beyond the host, the port,
// the database and the login.
QString connectionProblem(const QString &conninfo, const char *libpqMessage);

// Storage on a server; open() takes the path of the server file.
std::unique_ptr<CardBackend> makeBackend();

// Sets up a card file on the server the connection string names, as the login that is to own
// it: the three tables and what the program needs beside them (the totals, the block counts,
// the record of who changed what, the triggers that keep them, finding's folded text). Every
// function runs with a fixed path and names every table with its schema. Refused as a
// superuser, and on a card file another login owns (ErrLoginFailed). Run again on a card file
// set up by an older version, it replaces the functions that are not as this version makes
// them, adds what the card file lacks, narrows rights given beyond the least, and folds the
// text of cards that have none, all in one transaction, saying what it did in *message; it
// refuses (ErrFileExists) when there is nothing to do. *schema, when given, is the card
// file's schema (quoted as the server quotes it).
StoreError::Error create(const QString &conninfo, QString *message, QString *schema = nullptr);
// The statements that make a clerk's role (it may read and write the cards' fields and nothing
// else) and an auditor's (it reads the record), for the card file in `schema`, and take from
// everyone else the right to connect to the card file's database.
QString clerkRoleSql(const QString &role, const QString &schema = QStringLiteral("public"));
// Copies every card of an open card file (named `cardFile` in messages) onto the server, table
// by table and in key order, in one transaction, and checks each table's row count. Refuses a
// server card file that already holds cards (ErrFileExists).
StoreError::Error copyFrom(
    CardBackend &file, const QString &cardFile, const QString &conninfo, QString *message);

} // namespace ServerCardFile
