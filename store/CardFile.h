#pragma once

#include "CardBackend.h"

#include <QString>

#include <memory>

// The card file on disk, an SQLite database: the store's first storage.

// Writes a new card file with the three empty tables and their index; never touches an
// existing file, and leaves nothing behind when it fails.
StoreError::Error createCardFile(const QString &path);

// Storage on a card file, for RecordStore.
std::unique_ptr<CardBackend> makeCardFileBackend();
