/*
 * Keeps message texts in one constant table and hands them out in two forms: one at a time in the
 * user's language, or as a whole list in the source wording. A message number doubles as the index
 * of its row, so a lookup is a range check and one array access, with no search. That shortcut is
 * sound only while the rows stand in the order of the enumeration, and a check evaluated during
 * the build stops compilation when they do not. Translation happens at each request and not in the
 * table, so the table itself never changes at run time. Place markers such as %1 leave here
 * unfilled, and filling them is the caller's part.
 */
#include "MessageTexts.h"

#include <QCoreApplication>

#include <iterator>

using namespace MessageTexts;

namespace {

// One row of the table. It is a plain aggregate of a number and a pointer, so the whole array can
// be a compile-time constant that needs no start-up code and can be read by the build-time check.
struct Entry
{
    // Lookups never read this member: they go by the row's position. It is there so that the
    // build-time check can prove that position and number agree, and so that a reader can see
    // which message a row belongs to.
    Id id;
    // Points at a string literal, which lives as long as the program, so nothing here owns or
    // frees it. The same characters are the key under which a translation is found: changing even
    // one blank or comma makes an existing translation stop matching until the translation files
    // are updated too.
    const char *source;
};

// To add a message, put its name in the enumeration before Count and its row at the same place
// here. QT_TRANSLATE_NOOP yields the bare literal and only marks it for Qt's extraction tool,
// under the context named first; that context has to be the one used at lookup, or the translation
// is not found. Markers count by number and not by place in the sentence: ImportTooLong mentions
// %2 before %1, and FileNotOwned repeats %2 four times. QString::arg replaces every occurrence of
// the lowest number left, so values are supplied in the order %1, %2, %3 whatever the wording, and
// a translation may move the markers freely.
constexpr Entry entries[] = {
    { BlankRecord, QT_TRANSLATE_NOOP("MessageTexts", "Cannot add a Blank Record!") },
    { NoRecordsToDelete, QT_TRANSLATE_NOOP("MessageTexts", "No Records to DELETE!") },
    // Two blanks before the name, so that an empty name leaves three before the mark.
    { DeleteQuestion, QT_TRANSLATE_NOOP("MessageTexts", "Are you sure you want to delete  %1 ?") },
    { DataError, QT_TRANSLATE_NOOP("MessageTexts", "Data error event hit err:%1") },
    { CloseUnsaved,
        QT_TRANSLATE_NOOP("MessageTexts",
            "%1\n\nClose anyway and lose what was typed on the card? No keeps the "
            "window open, so that you can save the card once the cause is put "
            "right.") },
    // A message of the store followed by the reason in the server's or libpq's own words.
    { WithReason, QT_TRANSLATE_NOOP("MessageTexts", "%1\n\nThe reason given: %2") },
    { StoreAsNewQuestion,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Another user deleted this card while you were changing it. What you typed is "
            "still in the boxes.\n\nStore it as a new card? No leaves it in the boxes.") },

    { NoCurrentRecord, QT_TRANSLATE_NOOP("MessageTexts", "There is no current record.") },
    { FileMissing,
        QT_TRANSLATE_NOOP(
            "MessageTexts", "The card file orvel1.mdb could not be found in its folder.") },
    { FileExists,
        QT_TRANSLATE_NOOP(
            "MessageTexts", "A file named orvel1.mdb is already there; it was left as it is.") },
    { FileMoved,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file orvel1.mdb was moved, renamed or deleted while the program "
            "had it open, so the change was not saved. It is still on the screen: "
            "put the file back, then save again.") },
    { DiskFull,
        QT_TRANSLATE_NOOP(
            "MessageTexts", "The change could not be saved: database or disk is full.") },
    { DiskIo,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file could not be read or written: a disk or file error "
            "occurred.") },
    { InUse,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file orvel1.mdb is in use by another program. Close the other "
            "program and try again.") },
    { ReadOnly,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file orvel1.mdb or its folder is read-only, so no change could "
            "be saved. Ask for permission to write to both.") },
    { TableMissing,
        QT_TRANSLATE_NOOP("MessageTexts", "The card file has no table of the chosen name.") },
    { TooBig,
        QT_TRANSLATE_NOOP("MessageTexts", "The text is too long for the card file to store.") },
    { RecordGone, QT_TRANSLATE_NOOP("MessageTexts", "The record is no longer in the card file.") },
    { RecordChanged,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Another user changed this card after it was shown to you, so your change was "
            "not saved. What you typed is still in the boxes; Cancel shows the other "
            "user's version.") },
    { ServerUnreachable,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file's server cannot be reached, or the connection to it was lost. "
            "What you typed is still in the boxes; the next thing you do tries again.") },
    { ServerFailed,
        QT_TRANSLATE_NOOP("MessageTexts", "The card file's server refused the request.") },
    { ServerTimeout,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file's server did not answer in time. What you typed is still in the "
            "boxes; try again in a moment.") },
    { LoginFailed,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file's server did not accept your login. Ask the office's "
            "administrator to check your user name and your password file.") },
    { ServerSettings,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file orvel1.server, which names the card file's server, cannot be used.") },
    { FieldMissing,
        QT_TRANSLATE_NOOP("MessageTexts",
            "A table of the card file lacks one of the fields Name, Phone, Fax, Memo "
            "and UpDate.") },
    { NotDatabase,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file orvel1.mdb is not a card file that this program can read, or "
            "it is damaged.") },
    { AccessFile,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file orvel1.mdb is a Microsoft Access database, which this program "
            "can read only after converting it.") },
    { AccessNewer,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file orvel1.mdb is a Microsoft Access 2007 or later database (.accdb "
            "format), which this program can neither read nor convert.") },
    { AccessDamaged,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file orvel1.mdb is a Microsoft Access database, but it is damaged "
            "(its length is wrong), so this program cannot convert it.") },
    { NotOpen, QT_TRANSLATE_NOOP("MessageTexts", "The card file is not open.") },
    { FolderNotOwn,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file was not opened: another user could change it, or put files of "
            "theirs beside it.") },
    { WipeDiskFull,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Every change is saved, but the text of deleted and changed cards could not be "
            "wiped from orvel1.mdb: the disk is full. Make room on the disk; the program "
            "wipes it the next time it closes the card file.") },
    { WipeFailed,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Every change is saved, but the text of deleted and changed cards could not be "
            "wiped from orvel1.mdb: a disk or file error occurred. The program tries again the "
            "next time it closes the card file.") },
    { OutOfMemory,
        QT_TRANSLATE_NOOP("MessageTexts", "There is not enough memory to finish the operation.") },
    { UnexpectedError, QT_TRANSLATE_NOOP("MessageTexts", "Unexpected error %1.") },
    { OthersMayWrite,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Every user of this computer may write to %1. Make it yours alone with: "
            "chmod o-w %2") },
    { GroupMayWrite,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The group %3, which is not yours alone, may write to %1. Make it yours alone "
            "with: chmod g-w %2") },
    { FolderNotOwned,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The folder %1 belongs to another user, %3. Keep the card file in a folder of "
            "your own.") },
    { FileIsLink,
        QT_TRANSLATE_NOOP("MessageTexts",
            "%1 is a symbolic link, which could send the cards elsewhere. Put the file it "
            "points to in its place.") },
    { FileNotOwned,
        QT_TRANSLATE_NOOP("MessageTexts",
            "%1 belongs to another user, %3. Put a copy of your own in its place: cp %2 "
            "%2.mine && mv %2.mine %2") },

    { ConversionQuestion,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card file %1 is a Microsoft Access database from the earlier "
            "Windows program. This program can read it only after converting it to "
            "its own format.\n\nConvert it now? The original is kept unchanged as a "
            "backup beside it:\n%2") },
    { ConversionTimedOut,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The conversion of %1 did not finish within %2 seconds and was stopped; "
            "the file is probably damaged.") },
    { ConversionCancelled,
        QT_TRANSLATE_NOOP("MessageTexts", "The conversion of %1 was cancelled.") },
    { ConversionCrashed,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The conversion of %1 stopped unexpectedly; the file is probably "
            "damaged.") },
    { ConversionNotStarted,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The converter trovask-convert could not be started from the program's "
            "folder.") },
    { ConversionDamaged,
        QT_TRANSLATE_NOOP(
            "MessageTexts", "The Access file %1 is damaged, so it could not be converted.") },
    { ConversionTableMissing,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The Access file %1 has no table named %2, so it could not be "
            "converted.") },
    { ConversionTableLinked,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The table %2 of the Access file %1 is linked to another database file, "
            "so its cards are not in %1 and it could not be converted.") },
    { ConversionFieldMissing,
        QT_TRANSLATE_NOOP("MessageTexts",
            "A table of the Access file %1 lacks the field %2, so it could not be "
            "converted.") },
    { ConversionDiskFull,
        QT_TRANSLATE_NOOP("MessageTexts",
            "There is not enough disk space beside %1 to convert it and keep the "
            "original.") },
    { ConversionMemoTooLong,
        QT_TRANSLATE_NOOP("MessageTexts",
            "A note in %2 of the Access file %1 is too long for the converter to "
            "read whole, so it was not converted.") },
    { ConversionBackupExists,
        QT_TRANSLATE_NOOP("MessageTexts",
            "A file named %2 is already beside %1. Move or rename it, then start "
            "the program again to convert %1.") },
    { ConversionSourceChanged,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Another program changed %1 during the conversion. Close it and try "
            "again.") },
    { ConversionNotAccess,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file %1 is not a Microsoft Access database that can be "
            "converted.") },
    { ConversionWriteFailed,
        QT_TRANSLATE_NOOP(
            "MessageTexts", "The converted card file could not be written beside %1 (%2).") },
    { ConversionFailed,
        QT_TRANSLATE_NOOP("MessageTexts", "The conversion of %1 failed (converter status %2).") },
    { ConversionNotChanged, QT_TRANSLATE_NOOP("MessageTexts", "The file %1 was not changed.") },

    { ImportUnreadable, QT_TRANSLATE_NOOP("MessageTexts", "The file %1 could not be read (%2).") },
    { ImportChanged,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file %1 was changed, replaced or deleted by another program while it was "
            "being read. Wait until that program has finished with it, then try again.") },
    { ImportBinary,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The file %1 is not a text file, so it holds no cards that can be read. Save "
            "the cards from the program that holds them as CSV or vCard, then import that "
            "file.") },
    { ImportNotVcard,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Line %2 of the file %1 is not part of a vCard: the file is not a vCard file, or "
            "it is damaged.") },
    { ImportTruncated,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The vCard file %1 ends in the middle of the card that begins on line %2: the "
            "file is incomplete.") },
    { ImportUnterminatedQuote,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The quoted value that begins on line %2 of the file %1 has no closing quote: "
            "the file is damaged, or it is not a CSV file.") },
    { ImportTooLong,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The card that begins on line %2 of the file %1 holds more than a million "
            "characters, more than a card file card can: the file is damaged, or it does "
            "not hold cards.") },
    { ImportTooManyColumns,
        QT_TRANSLATE_NOOP("MessageTexts",
            "Line %2 of the file %1 has more than 1000 columns: the file is damaged, or it "
            "does not hold cards.") },
    { ImportNoName,
        QT_TRANSLATE_NOOP(
            "MessageTexts", "It has no name, company or e-mail address, so it is left out.") },

    { ImportNothingAdded,
        QT_TRANSLATE_NOOP("MessageTexts", "No card was imported, and %1 is as it was.\n\n%2") },
    { ImportCancelled,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The import was cancelled: no card was imported, and %1 is as it was.") },
    { ImportUnsure,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The cards were sent to %1, but whether they were stored could not be learnt. "
            "Look at the last cards of %1 before you import the file again.\n\n%2") },
    { ImportDone, QT_TRANSLATE_NOOP("MessageTexts", "Cards imported into %1 from %2: %3.") },
    { ExportFailed,
        QT_TRANSLATE_NOOP("MessageTexts",
            "The cards of %1 could not be exported to %2. A file of that name that was there "
            "before is as it was.\n\n%3") },
    { ExportDone, QT_TRANSLATE_NOOP("MessageTexts", "Cards exported from %1 to %2: %3.") },
};

// Compares the table with the enumeration, row by row, using only constants, so that the answer is
// known while compiling. It covers a missing row, a surplus or repeated row and two rows that
// changed places.
constexpr bool oneEntryForEachIdInOrder()
{
    // Count stands last in an enumeration that starts at 0 and sets no values by hand, so it
    // equals the number of messages. The loop below cannot replace this test: if only the row for
    // ExportDone were missing, every remaining row would still be in its place, yet looking that
    // message up would read past the end of the array.
    if (std::size(entries) != std::size_t(Count))
        return false;
    // The bound is the table's own size, so the index stays inside the array.
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        // The row at position i must carry number i. For example, BlankRecord is 0,
        // NoRecordsToDelete 1 and DeleteQuestion 2; with the last two rows swapped, position 1
        // would hold number 2, and the check fails there.
        if (entries[i].id != Id(i))
            return false;
    }
    // Reached only when the sizes agree and each position matched, which together mean that every
    // number below Count has exactly one row.
    return true;
}
// Turns a mismatch into a build error. Without it, a misplaced row would compile and a message box
// would simply show the wrong text.
static_assert(oneEntryForEachIdInOrder(), "the table holds one text for each Id, in order");

} // namespace

// Returns the wording for the language in force at the moment of the call. Nothing is cached, so a
// translator installed later takes effect from the next call on, while strings returned earlier
// keep their old wording.
QString MessageTexts::text(Id id)
{
    // Guards the array access against numbers that were cast or computed. Count itself is refused
    // as well, since it is a valid enumerator but has no row. The caller then gets a null string,
    // which also tests as empty.
    if (id < 0 || id >= Count)
        return QString();
    // The number is the index: DeleteQuestion, being 2, takes the third row. When no installed
    // translator knows the text, Qt gives back the source text, so a missing translation shows the
    // wording of the table and not a blank.
    return QCoreApplication::translate("MessageTexts", entries[id].source);
}

// Bypasses translation on purpose of its result: the list is the same whatever language is in
// force, unlike what text() returns. Position in the list equals the message number, so item 2 is
// the source of DeleteQuestion.
QStringList MessageTexts::all()
{
    QStringList texts;
    // Walks the rows in table order, which the build-time check has tied to the enumeration, so
    // the list has exactly Count items. The literals are read as UTF-8, the encoding that
    // QCoreApplication::translate also assumes for its source text.
    for (const Entry &entry : entries)
        texts << QString::fromUtf8(entry.source);
    return texts;
}
