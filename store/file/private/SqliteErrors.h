#pragma once

#include "StoreError.h"

// The store's error for an SQLite result code: 0 for success (SQLITE_OK, _ROW, _DONE), and
// for a file that cannot be opened the reason the system gave (`systemErrno`, errno as SQLite
// last saw it). Extended result codes are read by their primary code.
StoreError::Error storeErrorOf(int sqliteCode, int systemErrno = 0);
