#pragma once

#include "RecordStore.h"
#include "StoreError.h"

#include <QString>

// Where a card folder's cards are, and the storage that holds them: the one place that knows
// both storages. A folder with orvel1.server has its cards on the office's server; any other
// has them in orvel1.mdb.
namespace CardFileOpening {

inline constexpr char CardFileName[] = "orvel1.mdb";

// Points the (not yet opened) store at the folder's cards: orvel1.mdb in it, or the server
// that its orvel1.server names. True when that is the server.
bool useFolder(RecordStore &store, const QString &folder);
// The store opens the server that the server file names instead of its database file, when
// that file is there; false (and nothing changed) otherwise. Before the store is opened.
bool useServerFile(RecordStore &store, const QString &serverFile);

// Writes a new card file with the three empty tables; refuses to touch an existing file. The
// reason, in the store's words, goes to *message.
bool createFile(const QString &path, QString *message = nullptr);

// A new card file in the folder unless it has its cards already: in orvel1.mdb (an old Access
// one too, which is the user's and is opened as it is, or a link, which opening refuses) or on
// the server its orvel1.server names. The file is made 0600.
bool createIfNone(const QString &folder, QString *message = nullptr);

// Copies every card of the card file at `cardFile` onto the server the connection string
// names (see ServerCardFile::copyFrom).
StoreError::Error copyToServer(const QString &cardFile, const QString &conninfo, QString *message);

} // namespace CardFileOpening
