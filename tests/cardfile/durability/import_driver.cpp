// Imports a file of cards into the card file's Contacts table, as the card window does, until
// it is killed.
//
//   import_driver FILE CARDS [STOP_AT]
//
// The driver opens the card file, previews CARDS (a CSV file) through CardImport a slice at a
// time, starts the import with the date ImportCards::date() and runs it a slice at a time to
// its end, then closes the file. It says, each line straight to the descriptor so that a killer
// reads exactly what was done:
//   "ready N"   the file is open, the table holds N cards;
//   "P N"       the preview is ready, N cards to add;
//   "I"         the import has begun;
//   "L CALLS"   every card is added, the next slice commits (CALLS: writes, syncs and truncates
//               of the card file and its journal since the import began);
//   "C CALLS"   the call that ends the journal, and with it the transaction, is about to be made;
//   "K CALLS"   the import is over and told as done: the cards are in the file;
//   "E"         the file is closed; "F text" a failure.
// STOP_AT N: the driver stops itself (SIGSTOP) just before the Nth of those calls since the
// import began, so that a kill can land between any two calls of the commit.
#include "CardImport.h"
#include "DriverOutput.h"
#include "FaultVfs.h"
#include "ImportCards.h"
#include "RecordStore.h"

#include <QCoreApplication>

#include <csignal>
#include <unistd.h>

namespace {

[[noreturn]] void failed(const QString &why)
{
    say("F " + why.toUtf8().replace('\n', ' '));
    ::_exit(2);
}

bool importing = false;
int calls = 0;
int stopAt = 0;

void beforeCall()
{
    if (importing && ++calls == stopAt)
        ::raise(SIGSTOP);
}

void journal(FaultVfs::JournalEvent event)
{
    if (importing && event == FaultVfs::JournalEvent::Committing)
        say("C " + QByteArray::number(calls));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 4)
        return 64;
    stopAt = argc == 4 ? QByteArray(argv[3]).toInt() : 0;
    FaultVfs::install();
    FaultVfs::setBeforeCall(beforeCall);
    FaultVfs::setJournalListener(journal);

    RecordStore store;
    QObject::connect(&store, &RecordStore::error, [](int number, int *response) {
        *response = 0;
        failed(QStringLiteral("raised ") + RecordStore::errorText(number));
    });
    store.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    store.setRecordSource(QStringLiteral("Contacts"));
    if (!store.refresh())
        failed(store.lastErrorMessage());
    say("ready " + QByteArray::number(store.recordCount()));

    CardImport import(&store, QString::fromLocal8Bit(argv[2]));
    while (import.step()) { }
    if (import.stage() != CardImport::Stage::Ready)
        failed(import.message());
    say("P " + QByteArray::number(import.toAdd()));

    importing = true;
    if (!import.start(ImportCards::date()))
        failed(import.message());
    say("I");
    bool last = false;
    for (bool more = true; more;) {
        if (!last && import.added() == import.toAdd()) {
            last = true;
            say("L " + QByteArray::number(calls));
        }
        more = import.step(0);
    }
    if (import.stage() != CardImport::Stage::Imported)
        failed(import.message());
    say("K " + QByteArray::number(calls));
    importing = false;
    store.close();
    say("E");
    return 0;
}
