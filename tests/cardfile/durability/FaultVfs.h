#pragma once

#include <QList>
#include <QString>

// A SQLite VFS over the system's default one that counts the writes, syncs and truncates
// made to main database files and their journals, and can fail the Nth of them, once or from
// then on, or fail every read of a main database file. It also tells a listener where each
// write transaction stands in its journal. Installed as the default VFS, so the store under
// test uses it without knowing.
namespace FaultVfs {

enum class Mode { Once, Persistent };

// WriteBegun: the first journal write of a transaction has returned. Committing: the call that
// ends the transaction (cutting the journal to nothing, zeroing its header or deleting it) is
// about to be made. Between the two the journal holds the pages the transaction changes.
enum class JournalEvent { WriteBegun, Committing };

void install();
// Counting starts afresh; the Nth call from now fails (0: none fails).
void arm(int failAt, Mode mode);
void disarm();
// While paused nothing is counted or failed: for the test's own look at a copy of the file.
void setPaused(bool paused);
// While set, every read of a main database file fails as a damaged disk would.
void setReadsFail(bool fail);
int failedReads();
void setJournalListener(void (*listener)(JournalEvent));
// Called before each write, sync and truncate of a main database file or its journal (after
// the listener has been told of a commit the call makes).
void setBeforeCall(void (*hook)());
int calls();
int failures();

// Permission bits of each journal file as it was created, in creation order.
QList<unsigned> journalModes();

} // namespace FaultVfs
