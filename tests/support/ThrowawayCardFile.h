#pragma once

#include "ServerCardFile.h"
#include "ThrowawayServer.h"

// What the tests on an office's card file share: their own server, with the card file set up
// on it as trovask-mkdb --server sets it up.

// In a test: starts the server and sets up an empty card file on it as its owner, or fails the
// test with the reason.
#define START_THROWAWAY_CARD_FILE(server)                                                          \
    do {                                                                                           \
        START_THROWAWAY_SERVER(server);                                                            \
        QString message_;                                                                          \
        QVERIFY2(ServerCardFile::create((server).conninfo(ThrowawayServer::Owner), &message_)      \
                == StoreError::ErrNone,                                                            \
            qPrintable(message_));                                                                 \
    } while (false)

// For a test program whose cases share one server: started, with the card file set up on it as
// its owner, at the first call; every later call answers as the first did, the reason in *why.
inline ThrowawayServer *sharedCardFileServer(QString *why)
{
    static ThrowawayServer server;
    static bool tried = false;
    static bool ready = false;
    static QString failure;
    if (!tried) {
        tried = true;
        ready = server.start(&failure);
        QString message;
        if (ready && ServerCardFile::create(server.conninfo(ThrowawayServer::Owner), &message)) {
            failure = QStringLiteral("setting up the card file: ") + message;
            ready = false;
        }
    }
    *why = failure;
    return ready ? &server : nullptr;
}

// The three tables emptied, their keys from 1 again, and two cards in Contacts: "Alder" and
// "Brooks".
inline QString twoContactsSql()
{
    return QStringLiteral("TRUNCATE \"Contacts\", \"Skiptracing\", \"Sources\" RESTART IDENTITY;"
                          "INSERT INTO \"Contacts\"(\"Name\",\"Phone\") VALUES('Alder','555-0101'),"
                          "('Brooks','555-0102')");
}
