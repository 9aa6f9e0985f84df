#pragma once

#include <QString>
#include <QStringList>

// Every text the program can show in a message box, in one table, so that the messages page
// of the help file can be held against it. %1 and %2 stand for the names, reasons and numbers
// filled in when the message is shown.
namespace MessageTexts {

enum Id {
    // The card's commands and the data control's events.
    BlankRecord,
    NoRecordsToDelete,
    DeleteQuestion,
    DataError,
    CloseUnsaved,
    WithReason,
    StoreAsNewQuestion,
    // The record store's reasons, one for each of its error numbers.
    NoCurrentRecord,
    FileMissing,
    FileExists,
    FileMoved,
    DiskFull,
    DiskIo,
    InUse,
    ReadOnly,
    TableMissing,
    TooBig,
    RecordGone,
    RecordChanged,
    ServerUnreachable,
    ServerFailed,
    ServerTimeout,
    LoginFailed,
    ServerSettings,
    FieldMissing,
    NotDatabase,
    AccessFile,
    AccessNewer,
    AccessDamaged,
    NotOpen,
    FolderNotOwn,
    WipeDiskFull,
    WipeFailed,
    OutOfMemory,
    UnexpectedError,
    // Why the card folder is not the user's own: %1 the folder or file, %2 the same quoted
    // for a shell command, %3 the other user or the group.
    OthersMayWrite,
    GroupMayWrite,
    FolderNotOwned,
    FileIsLink,
    FileNotOwned,
    // Converting an old Access card file: the question, each reason of a failure, and the
    // sentence that ends every failure message.
    ConversionQuestion,
    ConversionTimedOut,
    ConversionCancelled,
    ConversionCrashed,
    ConversionNotStarted,
    ConversionDamaged,
    ConversionTableMissing,
    ConversionTableLinked,
    ConversionFieldMissing,
    ConversionDiskFull,
    ConversionMemoTooLong,
    ConversionBackupExists,
    ConversionSourceChanged,
    ConversionNotAccess,
    ConversionWriteFailed,
    ConversionFailed,
    ConversionNotChanged,
    // Reading a file of cards to import (CSV or vCard): why it cannot be read, with the file's
    // name as %1 and a line number as %2; and why one card of it is not imported.
    ImportUnreadable,
    ImportChanged,
    ImportBinary,
    ImportNotVcard,
    ImportTruncated,
    ImportUnterminatedQuote,
    ImportTooLong,
    ImportTooManyColumns,
    ImportNoName,
    // Importing the cards into a table (%1 the table) and exporting a table's cards (%1 the
    // table, %2 the file): what became of it, and why it failed (the reason last).
    ImportNothingAdded,
    ImportCancelled,
    ImportUnsure,
    ImportDone,
    ExportFailed,
    ExportDone,
    Count
};

// The text in the user's language, its %1 and %2 still to be filled.
QString text(Id id);
// Every text of the table, in its order, as written in the program.
QStringList all();

} // namespace MessageTexts
