#pragma once

#include <QList>
#include <QString>

// A SQLite VFS over the system's default one that counts the writes, syncs and truncates
// made to main database files and their journals, and can fail the Nth of them, once or from
// then on. Installed as the default VFS, so the store under test uses it without knowing.
namespace FaultVfs {

enum class Mode { Once, Persistent };

void install();
// Counting starts afresh; the Nth call from now fails (0: none fails).
void arm(int failAt, Mode mode);
void disarm();
// While paused nothing is counted or failed: for the test's own look at a copy of the file.
void setPaused(bool paused);
int calls();
int failures();

// Permission bits of each journal file as it was created, in creation order.
QList<unsigned> journalModes();

} // namespace FaultVfs
