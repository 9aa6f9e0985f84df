#include "PgNewCard.h"

#include "PgFind.h"

#include <QUuid>

#include <libpq-fe.h>

namespace {

qint64 numberOf(const pg_result *result, int row, int column)
{
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

} // namespace

PgNewCard::Unsettled::Retry PgNewCard::Unsettled::retryOn(CardTable on) const
{
    if (!token.isEmpty() && table == on)
        return Retry::Token;
    if (transaction.isEmpty() || table != on)
        return Retry::Anew;
    return Retry::Transaction;
}

PgNewCard::Fate PgNewCard::fateOf(const QByteArray &status)
{
    // The server is still at it (it has not noticed yet that the connection went).
    if (status == "in progress")
        return Fate::Pending;
    if (status == "committed")
        return Fate::Committed;
    // Rolled back, or too long ago for the server to tell.
    return Fate::Lost;
}

StoreError::Error PgNewCard::insert(Table &table, const CardFields &fields, CardKey *key)
{
    // Another card: an earlier one whose answer was lost stays as the server has it.
    m_unsettled = {};
    return store(table, fields, key);
}

StoreError::Error PgNewCard::insertAgain(Table &table, const CardFields &fields, CardKey *key)
{
    switch (m_unsettled.retryOn(table.table())) {
    case Unsettled::Retry::Token:
        return storeOnce(table, fields, key);
    case Unsettled::Retry::Anew:
        return insert(table, fields, key);
    case Unsettled::Retry::Transaction:
        break;
    }
    Error error = ErrNone;
    Fate fate = Fate::Lost;
    {
        PgResult result(table.run(
            PgStatements::Fate, { m_unsettled.transaction }, &error, PgConnection::Way::Alone));
        if (error)
            return error;
        fate = fateOf(PQgetvalue(result.get(), 0, 0));
    }
    if (fate == Fate::Pending) {
        // The server is still at it (it has not noticed yet that the connection went).
        m_connection.setDetail(QStringLiteral("the server has not finished storing this card yet"));
        return ErrServerTimeout;
    }
    if (fate == Fate::Lost) {
        // Rolled back, or too long ago for the server to tell: stored anew. A card that was
        // stored after all is then there twice; the server forgets only after many millions
        // of transactions.
        m_unsettled = {};
        return store(table, fields, key);
    }
    // Stored: the card is that one.
    const Unsettled stored = m_unsettled;
    return settle(
        table, { stored.key, stored.fields, stored.version }, stored.version, fields, key);
}

StoreError::Error PgNewCard::settle(
    Table &table, const CardRecord &seen, qint64 versionNow, const CardFields &fields, CardKey *key)
{
    if (fields != seen.fields) {
        // Refused when someone else changed it meanwhile. Gone: another user deleted it since,
        // and the next attempt stores it anew. Else it is still this card's.
        if (const Error error = table.rewrite(seen, fields)) {
            if (error == ErrRecordGone)
                m_unsettled = {};
            return error;
        }
    } else {
        table.wrote(versionNow);
    }
    m_unsettled = {};
    table.added();
    *key = seen.key;
    return ErrNone;
}

StoreError::Error PgNewCard::store(Table &table, const CardFields &fields, CardKey *key)
{
    if (table.tableHasTokens()) {
        m_unsettled = { QUuid::createUuid().toByteArray(QUuid::WithoutBraces), {}, table.table(), 0,
            0, fields };
        return storeOnce(table, fields, key);
    }
    QVector<QByteArray> values;
    for (const QString &field : fields)
        values << field.toUtf8();
    if (table.tableFolds())
        values << PgFind::foldedText(fields).toUtf8();
    table.changed();
    Error error = ErrNone;
    // A transaction of its own, so that a commit whose answer is lost can be asked after;
    // within the caller's transaction (the tools' copy) the caller's commit is the one.
    const bool own = (error = m_connection.ensure()) == ErrNone && !m_connection.inTransaction();
    if (error)
        return error;
    {
        PgResult result(table.run(PgStatements::Insert, values, &error,
            own ? PgConnection::Way::AfterBegin : PgConnection::Way::Alone));
        if (error) {
            if (own && !m_connection.isLost()) {
                const QString reason = m_connection.detail();
                m_connection.execute(QStringLiteral("ROLLBACK"));
                m_connection.setDetail(reason);
            }
            return error;
        }
        *key = numberOf(result.get(), 0, 0);
        const qint64 version = numberOf(result.get(), 0, 1);
        table.wrote(version);
        if (own)
            m_unsettled
                = { {}, PQgetvalue(result.get(), 0, 2), table.table(), *key, version, fields };
    }
    if (!own) {
        table.added();
        return ErrNone;
    }
    // The commit, and the new card's place counted in the same round trip.
    const QByteArray placeName = PgStatements::name(PgStatements::CountFromKey, table.table());
    if ((error = m_connection.prepare(placeName, [&] {
            return PgStatements::text(
                PgStatements::CountFromKey, table.table(), table.tableFolds());
        }))) {
        if (!m_connection.isLost())
            m_connection.execute(QStringLiteral("ROLLBACK"));
        m_unsettled = {};
        return error;
    }
    const QByteArray keyText = QByteArray::number(*key);
    const QByteArray tableName = CardSchema::tableName(table.table()).toUtf8();
    std::vector<pg_result *> answers;
    // Until the commit's answer comes, the card may or may not be stored.
    const bool answered = m_connection.sendTogether(
        { { {}, "COMMIT", {} },
            { placeName, nullptr, { keyText.constData(), tableName.constData() } } },
        &answers, true);
    PgResult committed(answers.at(0));
    PgResult placed(answers.at(1));
    if (!answered || PQresultStatus(committed.get()) != PGRES_COMMAND_OK) {
        error = m_connection.failure(answered ? committed.get() : nullptr);
        // Refused with a reason of the server's: not stored. Lost: the server knows.
        if (error != ErrServerUnreachable)
            m_unsettled = {};
        return error;
    }
    m_unsettled = {};
    table.committed(*key, placed.get());
    return ErrNone;
}

StoreError::Error PgNewCard::storeOnce(Table &table, const CardFields &fields, CardKey *key)
{
    // m_unsettled holds the card's token, kept until the server has answered: whatever became
    // of the attempts before, the same token stores the card once.
    QVector<QByteArray> values;
    for (const QString &field : fields)
        values << field.toUtf8();
    values << PgFind::foldedText(fields).toUtf8() << m_unsettled.token
           << CardSchema::tableName(table.table()).toUtf8();
    table.changed();
    Error error = ErrNone;
    // Within the caller's transaction (the tools' copy) the caller's commit is the one.
    if ((error = m_connection.ensure()))
        return error;
    const bool own = !m_connection.inTransaction();
    bool stored = false;
    {
        PgResult result(table.run(PgStatements::InsertOnce, values, &error,
            own ? PgConnection::Way::Watched : PgConnection::Way::Alone));
        if (error)
            return error;
        stored = PQntuples(result.get()) == 1;
        if (stored) {
            *key = numberOf(result.get(), 0, 0);
            table.wrote(numberOf(result.get(), 0, 1));
            // The table as the statement saw it, with this card added.
            table.storedOnce(*key, PQgetvalue(result.get(), 0, 2), numberOf(result.get(), 0, 3));
        }
    }
    if (!stored) {
        // An earlier attempt whose answer was lost stored the card: that one, with what is
        // typed now written as a save of it would be, from the version it was stored with.
        CardRecord card;
        bool found = false;
        if ((error = table.probe(PgStatements::ByToken, m_unsettled.token, &card, &found)))
            return error;
        if (!found) {
            // Another user deleted it since: the next attempt stores it anew.
            m_unsettled = {};
            return ErrRecordGone;
        }
        return settle(table, { card.key, card.fields, 1 }, card.version, fields, key);
    }
    m_unsettled = {};
    return ErrNone;
}
