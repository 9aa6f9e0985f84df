#pragma once

#include <QString>

// The files a conversion of one legacy card file touches. The converter and the program that
// starts it derive the same names, so that whoever is left standing after a failure can clean
// up what the other began.
struct ConversionFiles
{
    QString database; // the Access file, replaced by the converted card file on success
    QString backup; // where the untouched original ends up
    QString converted; // the new card file while it is being written
    QString backupPart; // the backup while it is being copied and checked

    // Everything in the database's own folder, so that the final renames stay atomic.
    static ConversionFiles forDatabase(const QString &databasePath);
};

// The converter's exit statuses; each names one reason that the program tells the user.
enum ConverterExit {
    ConvertOk = 0,
    ConvertUsage = 2,
    ConvertDamaged = 10,
    ConvertTableMissing = 11,
    ConvertTableLinked = 12,
    ConvertFieldMissing = 13,
    ConvertDiskFull = 14,
    ConvertMemoTooLong = 15,
    ConvertBackupExists = 16,
    ConvertWriteFailed = 17,
    ConvertSourceChanged = 18,
    ConvertNotAccess = 19,
};
