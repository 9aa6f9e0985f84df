#pragma once

#include "CardBackend.h"
#include "PgConnection.h"
#include "PgStatements.h"

#include <QByteArray>

// Storing a new card on the server once, however often its save is sent. A new card carries a
// token of the program's making, "trovask_token", with a unique index: it is stored by one
// statement that does nothing when a card with its token is there already, and that brings
// back its key and version and, from the statement's own view of the table, the total and the
// cards after it, so that the card is stored and placed in one round trip. When the answer is
// lost, saving the card again sends the same token: a card stored after all is found by it
// (and written with what was typed meanwhile) instead of stored twice, and an attempt the
// server is still at is waited for. A card file set up before the token came stores a new card
// in a transaction of its own whose number comes back with its key, and saving again asks the
// server what became of that transaction.
class PgNewCard : public StoreError
{
public:
    // What storing needs of the open table.
    class Table
    {
    public:
        virtual CardTable table() const = 0;
        // Whether the table carries finding's folded text, and the new cards' tokens.
        virtual bool tableFolds() const = 0;
        virtual bool tableHasTokens() const = 0;
        virtual pg_result *run(PgStatements::Sql which, const QVector<QByteArray> &values,
            Error *error, PgConnection::Way way)
            = 0;
        // A card by its token (ByToken).
        virtual Error probe(
            PgStatements::Sql which, const QByteArray &value, CardRecord *stored, bool *found)
            = 0;
        // A card written as a save of it is (CardBackend::update), and the version of a card
        // found as it is to be written.
        virtual Error rewrite(const CardRecord &seen, const CardFields &fields) = 0;
        virtual void wrote(qint64 version) = 0;
        // A card stored: counted; with the total and stamp its statement saw before it and the
        // cards after it (InsertOnce), or the answer to the count of the cards from its key on
        // after its commit (CountFromKey), also placed.
        virtual void added() = 0;
        virtual void storedOnce(CardKey key, const char *totalBefore, qint64 after) = 0;
        virtual void committed(CardKey key, const pg_result *placed) = 0;
        // Another card: a search's walk is over.
        virtual void changed() = 0;

    protected:
        ~Table() = default;
    };

    // A new card whose save was sent and whose answer was lost: stored or not, the server
    // knows.
    struct Unsettled
    {
        QByteArray token; // the card's token, on a table that has them; empty: none
        QByteArray transaction; // else its transaction; empty: none
        CardTable table = CardTable::Contacts;
        CardKey key = 0;
        qint64 version = 0;
        CardFields fields;

        // What saving it again on `table` does: send the token again, ask what became of the
        // transaction, or store it anew (nothing unsettled there).
        enum class Retry { Token, Transaction, Anew };
        Retry retryOn(CardTable on) const;
    };
    // What the server says became of a transaction (pg_xact_status).
    enum class Fate { Pending, Committed, Lost };
    static Fate fateOf(const QByteArray &status);

    explicit PgNewCard(PgConnection &connection)
        : m_connection(connection)
    { }

    Error insert(Table &table, const CardFields &fields, CardKey *key);
    Error insertAgain(Table &table, const CardFields &fields, CardKey *key);

private:
    Error store(Table &table, const CardFields &fields, CardKey *key);
    // Stores a new card with its token (a table that has the column).
    Error storeOnce(Table &table, const CardFields &fields, CardKey *key);
    // A card an earlier attempt stored after all: that one, with what is typed now written as a
    // save of it would be, from `seen` (as it was stored); `versionNow` its version when what is
    // typed is what it holds.
    Error settle(Table &table, const CardRecord &seen, qint64 versionNow, const CardFields &fields,
        CardKey *key);

    PgConnection &m_connection;
    Unsettled m_unsettled;
};
