#include "PgConnection.h"

#include "ServerCardFile.h"

#include <libpq-fe.h>

namespace {

// libpq's messages end in a line break, and some carry a second line with a hint.
QString reasonOf(const char *message)
{
    return QString::fromUtf8(message).simplified();
}

std::vector<const char *> pointersTo(const QVector<QByteArray> &values)
{
    std::vector<const char *> pointers;
    for (const QByteArray &value : values)
        pointers.push_back(value.isNull() ? nullptr : value.constData());
    return pointers;
}

} // namespace

void PgResultFree::operator()(pg_result *result) const
{
    PQclear(result);
}

PgConnection::~PgConnection()
{
    close();
}

void PgConnection::setSession(const QByteArray &lastQuery, Opened opened)
{
    m_sessionQuery = lastQuery;
    m_opened = std::move(opened);
}

StoreError::Error PgConnection::open(const QString &conninfo)
{
    close();
    m_conninfo = conninfo;
    if (const Error error = connect())
        return error;
    m_open = true;
    return ErrNone;
}

void PgConnection::close()
{
    drop();
    m_open = false;
    m_keepTransaction = false;
}

StoreError::Error PgConnection::connect()
{
    const QByteArray conninfo = m_conninfo.toUtf8();
    const QByteArray connectTimeout = QByteArray::number(ConnectSeconds);
    const QByteArray userTimeout = QByteArray::number(StatementSeconds * 1000);
    // The program's limits first: a connection string that names its own wins. Over TCP the
    // server proves who it is with a certificate of the office's authority and its name
    // (sslmode=verify-full) before any login is sent, unless the line names another sslmode
    // itself; the environment's and a service file's are not asked, so that nothing but the
    // line weakens it. libpq uses no TLS on a Unix socket, whatever the mode.
    const char *const keywords[] = { "connect_timeout", "keepalives", "keepalives_idle",
        "keepalives_interval", "keepalives_count", "tcp_user_timeout", "application_name",
        "client_encoding", "sslmode", "dbname", nullptr };
    const char *const values[] = { connectTimeout.constData(), "1", "5", "2", "2",
        userTimeout.constData(), "trovask", "UTF8", "verify-full", conninfo.constData(), nullptr };
    m_conn = PQconnectdbParams(keywords, values, 1);
    m_prepared.clear();
    m_lost = false;
    m_customPlans = false;
    if (!m_conn)
        return ErrOutOfMemory;
    // The server's notices ("already exists, skipping" when the set-up runs again) are not
    // for the user: the program reports what it does itself.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        m_detail = ServerCardFile::connectionProblem(m_conninfo, PQerrorMessage(m_conn));
        const bool login = refusedLogin(PQconnectionNeedsPassword(m_conn), m_detail);
        drop();
        return login ? ErrLoginFailed : ErrServerUnreachable;
    }
    // A statement that waits on the server longer than this is given up, as is a transaction
    // left open by a client that went away.
    // Every statement of a move is a walk down the key's index whatever its values: planned
    // once per connection rather than afresh at each move. A search's statement is planned for
    // its words (a rare word takes the trigram index, a common one walks the keys): it switches
    // to plans made each time while it runs (planEachStatement).
    const QString session = QStringLiteral("SET statement_timeout = '%1s';"
                                           "SET plan_cache_mode = force_generic_plan;"
                                           "SET idle_in_transaction_session_timeout = '%2s';")
                                .arg(StatementSeconds)
                                .arg(StatementSeconds * 2);
    PgResult set(PQexec(m_conn, (session.toUtf8() + m_sessionQuery).constData()));
    if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) {
        const Error error = failure(set.get());
        drop();
        return error;
    }
    if (m_opened) {
        if (const Error error = m_opened(set.get())) {
            drop();
            return error;
        }
    }
    return ErrNone;
}

bool PgConnection::refusedLogin(bool neededPassword, const QString &reason)
{
    return neededPassword || reason.contains(QLatin1String("authentication failed"))
        || reason.contains(QLatin1String("no password supplied"))
        || (reason.contains(QLatin1String("role"))
            && reason.contains(QLatin1String("does not exist")));
}

void PgConnection::drop()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

StoreError::Error PgConnection::ensure()
{
    if (!m_open)
        return ErrNotOpen;
    if (m_keepTransaction) {
        if (holdsTransaction())
            return ErrNone;
        // Never carried on outside the transaction as if nothing had happened.
        const bool standing = stands();
        if (m_detail.isEmpty())
            m_detail = standing
                ? QStringLiteral("an earlier request of the same reading or adding of many"
                                 " cards failed")
                : QStringLiteral("the connection to the server was lost in the middle of"
                                 " reading or adding many cards");
        return standing ? ErrServerFailed : ErrServerUnreachable;
    }
    if (m_conn && !m_lost && PQstatus(m_conn) == CONNECTION_OK)
        return ErrNone;
    // Lost since the last call (the server restarted, the network went): made again, with
    // the same limits, and the statements prepared afresh. While it cannot be made, each
    // call tries again.
    drop();
    return connect();
}

bool PgConnection::inTransaction() const
{
    return PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

bool PgConnection::stands() const
{
    return m_conn && !m_lost && PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::holdsTransaction() const
{
    return stands() && PQtransactionStatus(m_conn) == PQTRANS_INTRANS;
}

StoreError::Error PgConnection::failure(pg_result *result)
{
    if (m_detail.isEmpty())
        m_detail = reasonOf(result ? PQresultErrorMessage(result) : "");
    if (m_detail.isEmpty() && m_conn)
        m_detail = reasonOf(PQerrorMessage(m_conn));
    const QByteArray state
        = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const Error error = errorOf(state, m_conn && PQstatus(m_conn) == CONNECTION_OK);
    if (error == ErrServerUnreachable)
        m_lost = true;
    return error;
}

StoreError::Error PgConnection::errorOf(const QByteArray &state, bool connected)
{
    // libpq's own failures carry no state: the connection is gone (the server closed it,
    // crashed, or was shut down), though libpq may not have marked it so yet. The next call
    // makes it again.
    if (!connected || state.isEmpty() || state.startsWith("08") || state.startsWith("57P"))
        return ErrServerUnreachable;
    if (state == "57014" || state == "55P03")
        return ErrServerTimeout;
    if (state == "42P01")
        return ErrTableMissing;
    if (state == "42703")
        return ErrFieldMissing;
    if (state == "53100")
        return ErrDiskFull;
    if (state == "53200")
        return ErrOutOfMemory;
    return ErrServerFailed;
}

StoreError::Error PgConnection::planEachStatement(bool custom)
{
    // Outside a transaction only: a setting made inside one that is then rolled back would go
    // back unnoticed. Inside one the plans stay as they were, which changes only their speed.
    if (m_customPlans == custom || inTransaction())
        return ErrNone;
    PgResult set(PQexec(m_conn,
        custom ? "SET plan_cache_mode = force_custom_plan"
               : "SET plan_cache_mode = force_generic_plan"));
    if (PQresultStatus(set.get()) != PGRES_COMMAND_OK)
        return failure(set.get());
    m_customPlans = custom;
    return ErrNone;
}

StoreError::Error PgConnection::prepare(const QByteArray &name, const std::function<QString()> &sql)
{
    if (m_prepared.contains(name))
        return ErrNone;
    PgResult made(PQprepare(m_conn, name.constData(), sql().toUtf8().constData(), 0, nullptr));
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
        return failure(made.get());
    m_prepared.insert(name);
    return ErrNone;
}

pg_result *PgConnection::runPrepared(const QByteArray &name, const std::function<QString()> &sql,
    const QVector<QByteArray> &values, Error *error, Way way)
{
    *error = ensure();
    if (!*error)
        *error = planEachStatement(false);
    if (*error)
        return nullptr;
    if ((*error = prepare(name, sql)))
        return nullptr;
    std::vector<const char *> pointers = pointersTo(values);
    pg_result *result = nullptr;
    if (way == Way::Watched) {
        // As PQexecPrepared, with the hook between sending and reading: the last answer, or
        // the first failure (a commit refused after the statement ran comes last).
        if (PQsendQueryPrepared(
                m_conn, name.constData(), int(values.size()), pointers.data(), nullptr, nullptr, 0)
            && m_afterSent)
            m_afterSent(m_conn);
        while (pg_result *answer = PQgetResult(m_conn)) {
            const ExecStatusType status = PQresultStatus(result);
            if (result && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                PQclear(answer);
                continue;
            }
            PQclear(result);
            result = answer;
        }
    } else if (way == Way::AfterBegin) {
        // BEGIN and the statement sent together, their answers read together: one round trip.
        std::vector<pg_result *> answers;
        const bool answered
            = sendTogether({ { {}, "BEGIN", {} }, { name, nullptr, pointers } }, &answers);
        PgResult begun(answers.at(0));
        if (!answered || PQresultStatus(begun.get()) != PGRES_COMMAND_OK) {
            *error = failure(answered ? begun.get() : nullptr);
            PQclear(answers.at(1));
            return nullptr;
        }
        result = answers.at(1);
    } else {
        result = PQexecPrepared(
            m_conn, name.constData(), int(values.size()), pointers.data(), nullptr, nullptr, 0);
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        *error = failure(result);
        PQclear(result);
        return nullptr;
    }
    return result;
}

bool PgConnection::sendTogether(
    const std::vector<Together> &statements, std::vector<pg_result *> *answers, bool hook)
{
    answers->assign(statements.size(), nullptr);
    if (!PQenterPipelineMode(m_conn)) {
        m_lost = true;
        return false;
    }
    bool sent = true;
    for (const Together &statement : statements) {
        sent = sent
            && (statement.prepared.isEmpty()
                    ? PQsendQueryParams(
                        m_conn, statement.text, 0, nullptr, nullptr, nullptr, nullptr, 0)
                    : PQsendQueryPrepared(m_conn, statement.prepared.constData(),
                        int(statement.values.size()), statement.values.data(), nullptr, nullptr,
                        0));
    }
    sent = sent && PQpipelineSync(m_conn);
    if (sent && hook && m_afterSent)
        m_afterSent(m_conn);
    // Each statement's answer, then the end of the pipeline. A connection that breaks on the
    // way gives no end: a bounded number of reads.
    bool synced = false;
    size_t statement = 0;
    for (size_t read = 0; sent && read < 4 * statements.size() + 4; ++read) {
        pg_result *result = PQgetResult(m_conn);
        if (!result) {
            if (PQstatus(m_conn) != CONNECTION_OK)
                break;
            ++statement;
            continue;
        }
        if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
            PQclear(result);
            synced = true;
            break;
        }
        if (statement < answers->size() && !answers->at(statement))
            (*answers)[statement] = result;
        else
            PQclear(result);
    }
    if (!synced || !PQexitPipelineMode(m_conn))
        m_lost = true;
    return !m_lost;
}

pg_result *PgConnection::runPlanned(
    const QByteArray &sql, const QVector<QByteArray> &values, Error *error)
{
    *error = ensure();
    if (!*error)
        *error = planEachStatement(true);
    if (*error)
        return nullptr;
    std::vector<const char *> pointers = pointersTo(values);
    pg_result *result = PQexecParams(
        m_conn, sql.constData(), int(values.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        *error = failure(result);
        PQclear(result);
        return nullptr;
    }
    return result;
}

StoreError::Error PgConnection::execute(const QString &sql)
{
    m_detail.clear();
    if (const Error error = ensure())
        return error;
    PgResult result(PQexec(m_conn, sql.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return failure(result.get());
    return ErrNone;
}

PgResult PgConnection::exec(const QByteArray &sql, const QVector<QByteArray> &values)
{
    if (values.isEmpty())
        return PgResult(PQexec(m_conn, sql.constData()));
    const std::vector<const char *> pointers = pointersTo(values);
    return PgResult(PQexecParams(m_conn, sql.constData(), int(values.size()), nullptr,
        pointers.data(), nullptr, nullptr, 0));
}
