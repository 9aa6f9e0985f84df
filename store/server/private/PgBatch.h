#pragma once

#include "CardBackend.h"
#include "PgConnection.h"
#include "PgStatements.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Many new cards stored on the server as one (an import): all of them or none, in one
// transaction from begin() to commit(). begin() opens it and learns its number; each add() sends
// its cards as one statement (one array for each field, bound as text), so that no statement
// holds more than one call's cards and each stays well inside the statement time limit however
// large the import. The server's triggers keep the totals, the block counts and the record of
// who changed what as for any insert, as the login that imports.
//
// A statement the server refuses (a constraint, a trigger, a right) ends the batch: it is rolled
// back, the table is as it was, and the server's reason is the detail. The connection lost in
// the middle ends it too: the server rolls it back, and the connection is not made again to carry
// on outside the transaction (PgConnection::keepTransaction). When the answer to the commit is
// lost, the connection is made again and the server asked what became of the transaction: stored
// all, or none; and when that cannot be learnt, unsure().
class PgBatch : public StoreError
{
public:
    // What the batch needs of the open table.
    class Table
    {
    public:
        virtual CardTable table() const = 0;
        // Whether the table carries finding's folded text, which the batch then fills.
        virtual bool tableFolds() const = 0;
        virtual pg_result *run(PgStatements::Sql which, const QVector<QByteArray> &values,
            Error *error, PgConnection::Way way)
            = 0;

    protected:
        ~Table() = default;
    };

    explicit PgBatch(PgConnection &connection)
        : m_connection(connection)
    { }
    PgBatch(const PgBatch &) = delete;
    PgBatch &operator=(const PgBatch &) = delete;

    Error begin(Table &table);
    Error add(Table &table, const QVector<CardFields> &cards);
    // *first: the least key added (0: none); *added: how many cards.
    Error commit(Table &table, CardKey *first, qint64 *added);
    // Rolls back; nothing to do when the connection is gone (the server rolled it back).
    void cancel();
    bool isOpen() const { return m_open; }
    // The last commit failed where what became of it could not be learnt.
    bool unsure() const { return m_unsure; }

    // A text array literal of the texts, each quoted, with quotes and backslashes escaped, so
    // that every text (braces, commas, blanks, line breaks, "NULL", empty) is an element as it
    // is. Cut at a zero character as a single text value is (libpq sends values as C strings).
    static QByteArray arrayLiteral(const QVector<QString> &texts);

    // How long a commit whose answer was lost is waited for while the server is still at it.
    static constexpr int SettleSeconds = 2 * PgConnection::StatementSeconds;

private:
    // Ends the batch after a failure: rolled back when the connection still stands, the
    // reason kept.
    Error failed(Error error);
    void rollBack();
    // Whether the transaction whose commit's answer was lost was committed; when that cannot
    // be learnt, unsure() (the reason for the loss kept either way).
    bool settled(Table &table);

    PgConnection &m_connection;
    bool m_open = false;
    bool m_unsure = false;
    QByteArray m_transaction; // its number, as pg_current_xact_id() gives it
    CardKey m_first = 0;
    qint64 m_added = 0;
};
