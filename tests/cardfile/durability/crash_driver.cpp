// Makes acknowledged edits through the record store until it is killed.
//
//   crash_driver FILE SEED FIRST_ID [PAUSE_US [STOP_AT]]
//
// PAUSE_US: after each acknowledged edit the driver idles up to that long, as a person does
// between edits; a power cut in that pause finds whatever the last commit left unsynced.
// STOP_AT "T:N": the driver stops itself (SIGSTOP) just before the Nth write, sync or truncate
// after the first journal write of its Tth transaction since the file was opened, so that a
// stop lands between any two calls of a write however fast the disk is.
// STOP_AT "close:E:N": after E acknowledged edits the driver closes the file (which wipes it of
// the text it deleted and replaced) and stops itself just before the Nth call of the close: a
// write, sync or truncate of the card file, the file written afresh or a journal, or a step of
// the wipe that is no call of SQLite's (the rename, the folder's sync). N may instead name that
// step ("copy", "rename", "sync", "synced"). N = 0: it closes without stopping. Once closed it says
// "Z N" with the number of calls the close made, and ends.
//
// Every field of a record carries the number of the edit that wrote it ("e17-name",
// "e17-ph", ...), so a record that mixes two edits can be told. Before each edit the driver
// writes "P kind new old" and, only after the store said it succeeded, "K"; both go straight
// to the descriptor, so what a killer reads is exactly what was acknowledged.
//   kind A: AddNew + UpdateRecord or AddNew + a move (the save on leaving)
//   kind U: UpdateRecord on an existing record
//   kind L: changed boxes stored by leaving the record
//   kind D: Delete
//
// Inside each edit the driver also says "W" once the first write to the journal has returned
// and "C" just before the call that ends the transaction (FaultVfs watches the calls). A stop
// whose log ends in "W" landed inside a write: the journal held the transaction, and the
// commit had not begun. Closing, it says "X", and "S step" before each step of the wipe
// ("copy", "rename", "sync") and once the folder is synced ("synced").
#include "DriverOutput.h"
#include "EditCheck.h"
#include "FaultVfs.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

[[noreturn]] void failed(const RecordStore &store)
{
    say("F " + QByteArray::number(store.lastError()));
    ::_exit(2);
}

void fill(RecordStore &store, qint64 id, QRandomGenerator &random)
{
    const EditCheck::Fields fields = EditCheck::fieldsFor(id, int(random.bounded(1, 400)));
    for (int field = 0; field < RecordStore::FieldCount; ++field)
        store.setField(RecordStore::Field(field), fields[field]);
}

void acknowledged(QRandomGenerator &random, quint32 pauseUs)
{
    say("K");
    if (pauseUs > 0)
        ::usleep(random.bounded(pauseUs));
}

int stopTransaction = 0;
int stopCall = 0;
int transactionsBegun = 0;
int callsSince = 0;
// Transactions are counted from the first edit on: opening a file that a crash left without
// its counts writes them afresh, and that write is no edit.
bool editing = false;
// STOP_AT "close:E:N": the edits before closing, and whether the close has begun.
int closeAfter = -1;
bool closing = false;
QByteArray stopStep;

void journal(FaultVfs::JournalEvent event)
{
    say(event == FaultVfs::JournalEvent::WriteBegun ? "W" : "C");
    if (editing && event == FaultVfs::JournalEvent::WriteBegun)
        ++transactionsBegun;
}

void beforeCall()
{
    if (closing) {
        if (++callsSince == stopCall)
            ::raise(SIGSTOP);
        return;
    }
    if (editing && stopTransaction > 0 && transactionsBegun >= stopTransaction
        && ++callsSince == stopCall)
        ::raise(SIGSTOP);
}

void pending(char kind, qint64 newId, qint64 oldId)
{
    say(QByteArray(1, kind) + ' ' + QByteArray::number(newId) + ' ' + QByteArray::number(oldId));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4 || argc > 6)
        return 64;
    FaultVfs::install();
    FaultVfs::setJournalListener(journal);
    FaultVfs::setBeforeCall(beforeCall);
    const quint32 pauseUs = argc >= 5 ? QByteArray(argv[4]).toUInt() : 0;
    if (argc == 6) {
        const QList<QByteArray> at = QByteArray(argv[5]).split(':');
        if (at.size() == 3 && at[0] == "close") {
            closeAfter = at[1].toInt();
            bool numbered = false;
            stopCall = at[2].toInt(&numbered);
            if (!numbered)
                stopStep = at[2];
        } else if (at.size() == 2) {
            stopTransaction = at[0].toInt();
            stopCall = at[1].toInt();
        } else {
            return 64;
        }
    }
    auto file = std::make_unique<SqliteCardFile>();
    file->setBeforeWipeStep([](const char *step) {
        say(QByteArray("S ") + step);
        if (closing && stopStep == step)
            ::raise(SIGSTOP);
        beforeCall();
    });
    RecordStore store(std::move(file));
    int raised = 0;
    QObject::connect(&store, &RecordStore::error, [&raised](int number, int *response) {
        raised = number;
        *response = 0;
    });
    store.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    QRandomGenerator random(quint32(QByteArray(argv[2]).toUInt()));
    qint64 next = QByteArray(argv[3]).toLongLong();
    if (!store.refresh())
        failed(store);
    editing = true;
    say("ready");

    int acknowledgedEdits = 0;
    for (int step = 0; step < 1000000; ++step) {
        if (acknowledgedEdits == closeAfter) {
            say("X");
            closing = true;
            store.close();
            if (raised) {
                say("F " + QByteArray::number(raised));
                ::_exit(2);
            }
            say("Z " + QByteArray::number(callsSince));
            return 0;
        }
        ++acknowledgedEdits;
        const qint64 count = store.recordCount();
        const int dice = int(random.bounded(100));
        const int deleteShare = count > 60 ? 40 : 20;
        if (count < 10 || dice < 30) {
            const qint64 id = next++;
            pending('A', id, 0);
            if (!store.addNew())
                failed(store);
            fill(store, id, random);
            const bool viaMove = random.bounded(2) == 0;
            if (!(viaMove ? store.moveFirst() : store.updateRecord()))
                failed(store);
            acknowledged(random, pauseUs);
            continue;
        }
        if (!store.moveTo(random.bounded(count)))
            failed(store);
        const qint64 old = EditCheck::idOf(store.field(RecordStore::Name));
        if (dice < 100 - deleteShare) {
            const qint64 id = next++;
            const bool viaMove = dice >= 55;
            pending(viaMove ? 'L' : 'U', id, old);
            fill(store, id, random);
            if (!(viaMove ? store.moveTo(random.bounded(count)) : store.updateRecord()))
                failed(store);
            acknowledged(random, pauseUs);
        } else {
            pending('D', 0, old);
            if (!store.deleteRecord())
                failed(store);
            acknowledged(random, pauseUs);
            if (!store.movePrevious())
                failed(store);
        }
    }
    store.close();
    return 0;
}
