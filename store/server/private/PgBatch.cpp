#include "PgBatch.h"

#include "PgFind.h"
#include "PgNewCard.h"

#include <QDeadlineTimer>
#include <QThread>

#include <libpq-fe.h>

namespace {

qint64 numberOf(const pg_result *result, int row, int column)
{
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

} // namespace

QByteArray PgBatch::arrayLiteral(const QVector<QString> &texts)
{
    QByteArray literal;
    literal += '{';
    for (qsizetype at = 0; at < texts.size(); ++at) {
        if (at > 0)
            literal += ',';
        QByteArray text = texts.at(at).toUtf8();
        if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
            text.truncate(zero);
        literal += '"';
        for (const char byte : std::as_const(text)) {
            if (byte == '\\' || byte == '"')
                literal += '\\';
            literal += byte;
        }
        literal += '"';
    }
    literal += '}';
    return literal;
}

void PgBatch::rollBack()
{
    m_connection.keepTransaction(false);
    // A connection that is gone took the transaction with it; one that stands is not made again
    // for a rollback.
    if (!m_connection.stands() || !m_connection.inTransaction())
        return;
    const QString reason = m_connection.detail();
    m_connection.execute(QStringLiteral("ROLLBACK"));
    m_connection.setDetail(reason);
}

StoreError::Error PgBatch::failed(Error error)
{
    m_open = false;
    rollBack();
    return error;
}

StoreError::Error PgBatch::begin(Table &table)
{
    cancel();
    m_unsure = false;
    m_first = 0;
    m_added = 0;
    if (const Error error = m_connection.ensure())
        return error;
    // Within another transaction (a reading's, the tools' copy) the cards would not be a batch
    // of their own.
    if (m_connection.inTransaction())
        return ErrInUse;
    // BEGIN and the transaction's number in one round trip.
    Error error = ErrNone;
    {
        PgResult result(
            table.run(PgStatements::TransactionId, {}, &error, PgConnection::Way::AfterBegin));
        if (!error)
            m_transaction = PQgetvalue(result.get(), 0, 0);
    }
    if (error)
        return failed(error);
    m_open = true;
    m_connection.keepTransaction(true);
    return ErrNone;
}

StoreError::Error PgBatch::add(Table &table, const QVector<CardFields> &cards)
{
    if (!m_open)
        return ErrNotOpen;
    if (cards.isEmpty())
        return ErrNone;
    QVector<QByteArray> values;
    QVector<QString> texts(cards.size());
    for (int field = 0; field < CardSchema::FieldCount; ++field) {
        for (qsizetype card = 0; card < cards.size(); ++card)
            texts[card] = cards.at(card)[size_t(field)];
        values << arrayLiteral(texts);
    }
    if (table.tableFolds()) {
        for (qsizetype card = 0; card < cards.size(); ++card)
            texts[card] = PgFind::foldedText(cards.at(card));
        values << arrayLiteral(texts);
    }
    Error error = ErrNone;
    PgResult result(table.run(PgStatements::AddMany, values, &error, PgConnection::Way::Alone));
    if (error)
        return failed(error);
    const qint64 stored = numberOf(result.get(), 0, 1);
    if (stored != cards.size()) {
        // A rule or trigger of the administrator's passed over some of them without a word:
        // not all of the cards, so none.
        m_connection.setDetail(
            QStringLiteral("the server stored %1 of %2 cards").arg(stored).arg(cards.size()));
        return failed(ErrServerFailed);
    }
    const CardKey least = numberOf(result.get(), 0, 0);
    if (m_first == 0 || least < m_first)
        m_first = least;
    m_added += stored;
    return ErrNone;
}

StoreError::Error PgBatch::commit(Table &table, CardKey *first, qint64 *added)
{
    *first = 0;
    *added = 0;
    if (!m_open)
        return ErrNotOpen;
    // Still the batch's transaction, as far as this side knows: a connection lost since took it.
    if (const Error error = m_connection.ensure())
        return failed(error);
    m_open = false;
    m_connection.keepTransaction(false);
    std::vector<pg_result *> answers;
    // Until the commit's answer comes, the cards may or may not be stored.
    const bool answered = m_connection.sendTogether({ { {}, "COMMIT", {} } }, &answers, true);
    PgResult committed(answers.at(0));
    if (PQresultStatus(committed.get()) != PGRES_COMMAND_OK) {
        const Error error = m_connection.failure(answered ? committed.get() : nullptr);
        // Refused with a reason of the server's (a deferred check): rolled back. Lost: the
        // server knows.
        if (error != ErrServerUnreachable)
            return error;
        if (!settled(table))
            return error;
    }
    *first = m_first;
    *added = m_added;
    return ErrNone;
}

bool PgBatch::settled(Table &table)
{
    // Asked on a new connection; while the server is still at the commit (it has not noticed
    // yet that the connection went), asked again until it is done.
    const QString reason = m_connection.detail();
    const QDeadlineTimer deadline(SettleSeconds * 1000);
    for (;;) {
        Error error = ErrNone;
        PgNewCard::Fate fate = PgNewCard::Fate::Pending;
        {
            PgResult result(
                table.run(PgStatements::Fate, { m_transaction }, &error, PgConnection::Way::Alone));
            if (error)
                break;
            fate = PgNewCard::fateOf(PQgetvalue(result.get(), 0, 0));
        }
        if (fate == PgNewCard::Fate::Committed) {
            m_connection.clearDetail();
            return true;
        }
        if (fate == PgNewCard::Fate::Lost) {
            // Rolled back: none of the cards is stored.
            m_connection.setDetail(reason);
            return false;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    m_unsure = true;
    m_connection.setDetail(reason);
    return false;
}

void PgBatch::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    rollBack();
}
