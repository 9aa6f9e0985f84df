#include "PgCardFile.h"

#include "ServerCardFile.h"

#include <QFile>
#include <QStringList>
#include <QUuid>

#include <libpq-fe.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr char KeyColumn[] = "\"trovask_key\"";
constexpr char VersionColumn[] = "\"trovask_version\"";
constexpr char TokenColumn[] = "\"trovask_token\"";
// Stands for a stamp no read gives: what was counted with it is read again before it is
// trusted.
const QByteArray Unverified = QByteArrayLiteral("-");
// Keys are given from 1 on: 0 stands before the first card, the largest key after the last.
constexpr CardKey BeforeFirst = 0;
constexpr CardKey AfterLast = std::numeric_limits<CardKey>::max();

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

QString textOf(const pg_result *result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

qint64 numberOf(const pg_result *result, int row, int column)
{
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

// libpq's messages end in a line break, and some carry a second line with a hint.
QString reasonOf(const char *message)
{
    return QString::fromUtf8(message).simplified();
}

// A result that is cleared when it goes out of scope.
struct Result
{
    explicit Result(pg_result *r)
        : result(r)
    { }
    ~Result() { PQclear(result); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    pg_result *result;
};

} // namespace

PgCardFile::~PgCardFile()
{
    close();
}

QString PgCardFile::sqlText(Sql which, CardTable table) const
{
    const QString name = CardSchema::quoted(CardSchema::tableName(table));
    const QString key = QLatin1String(KeyColumn);
    const QString version = QLatin1String(VersionColumn);
    const QString fields = CardSchema::fieldList();
    // What the block counts were when this statement read them: the total's row is rewritten
    // by every insert and delete (by the triggers that keep the block counts), so its
    // transaction id changes exactly when the block counts may have.
    const auto stamp = [&](int parameter) {
        return QStringLiteral("(SELECT \"xmin\"::text FROM \"trovask_counts\" WHERE "
                              "\"tbl\"=$%1::text)")
            .arg(parameter);
    };
    // The table's total, a blank and its stamp, in one look at the total's row; the table's
    // name bound as the parameter given. Null where the table has no total kept: the moves
    // then count it with Total, which counts the cards when it must.
    const auto totalAndStamp = [&](int parameter) {
        return QStringLiteral("(SELECT \"n\"::text||' '||\"xmin\"::text FROM"
                              " \"trovask_counts\" WHERE \"tbl\"=$%1::text)")
            .arg(parameter);
    };
    // The key `offset` cards on from a key, counted in the index alone: skipped cards are
    // never read.
    const auto keyAfter = [&](const char *compare, const char *order) {
        return QStringLiteral("(SELECT %1 FROM %2 WHERE %1%3$1::bigint ORDER BY %1%4"
                              " OFFSET $2::bigint LIMIT 1)")
            .arg(key, name, QLatin1String(compare), QLatin1String(order));
    };
    switch (which) {
    case ReadForward:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1=%6")
            .arg(key, fields, version, totalAndStamp(3), name, keyAfter(">", ""));
    case ReadBack:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1=%6")
            .arg(key, fields, version, totalAndStamp(3), name, keyAfter("<", " DESC"));
    case ByKey:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1=$1::bigint")
            .arg(key, fields, version, totalAndStamp(2), name);
    case Next:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1>$1::bigint ORDER BY %1 LIMIT 1")
            .arg(key, fields, version, totalAndStamp(2), name);
    case Previous:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1<$1::bigint ORDER BY %1 DESC"
                              " LIMIT 1")
            .arg(key, fields, version, totalAndStamp(2), name);
    case Blocks:
        return QStringLiteral("SELECT \"blk\",\"n\",%1 FROM \"trovask_blocks\" WHERE"
                              " \"tbl\"=$1::text ORDER BY \"blk\"")
            .arg(stamp(1));
    case RowsForward:
        return QStringLiteral("SELECT %1,\"Name\",\"Phone\",%2 FROM %3 WHERE %1>=%4 ORDER BY %1"
                              " LIMIT $3::bigint")
            .arg(key, stamp(4), name, keyAfter(">", ""));
    case Total:
        return QStringLiteral("SELECT coalesce(%1,(SELECT count(*)::text FROM %2))")
            .arg(totalAndStamp(1), name);
    case CountBefore:
        return QStringLiteral("SELECT %1,(SELECT count(*) FROM %2 WHERE %3>=$1::bigint AND"
                              " %3<$2::bigint)")
            .arg(totalAndStamp(3), name, key);
    case CountFromKey:
        return QStringLiteral(
            "SELECT %1,(SELECT count(*) FROM (SELECT 1 FROM %2 WHERE %3>=$1::bigint"
            " ORDER BY %3 LIMIT %4) AS \"near\")")
            .arg(totalAndStamp(2), name, key)
            .arg(NearCards + 1);
    case Insert:
        // With the transaction's number, to ask after it when the commit's answer is lost.
        return QStringLiteral("INSERT INTO %1(%2%5) VALUES($1,$2,$3,$4,$5%6) RETURNING %3,%4,"
                              "pg_current_xact_id()::text")
            .arg(name, fields, key, version,
                m_folding[size_t(table)] ? PgFind::insertColumns() : QString(),
                m_folding[size_t(table)] ? PgFind::insertValues() : QString());
    case Update: {
        QStringList sets;
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            sets << QStringLiteral("%1=$%2").arg(
                CardSchema::quoted(CardSchema::fieldNames().at(field)), QString::number(field + 1));
        if (m_folding[size_t(table)])
            sets << PgFind::updateSets();
        return QStringLiteral("UPDATE %1 SET %2 WHERE %3=$6::bigint AND %4=$7::bigint RETURNING %4")
            .arg(name, sets.join(QLatin1Char(',')), key, version);
    }
    case Delete:
        return QStringLiteral("DELETE FROM %1 WHERE %2=$1::bigint AND %3=$2::bigint")
            .arg(name, key, version);
    case Probe:
        return QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %1=$1::bigint")
            .arg(key, fields, version, name);
    case Fate:
        return QStringLiteral("SELECT pg_xact_status($1::text::xid8)");
    case InsertOnce:
        // The total and the cards after the new one as the statement saw the table before it
        // stored the card: its place among those, counted in the index alone.
        return QStringLiteral(
            "INSERT INTO %1(%2%3,%4) VALUES($1,$2,$3,$4,$5%5,$7::uuid) ON CONFLICT (%4) DO NOTHING"
            " RETURNING %6,%7,%8,(SELECT count(*) FROM (SELECT 1 FROM %1 AS \"o\" WHERE"
            " \"o\".%6>%1.%6 ORDER BY \"o\".%6 LIMIT %9) AS \"near\")")
            .arg(name, fields, PgFind::insertColumns(), QLatin1String(TokenColumn),
                PgFind::insertValues(), key, version, totalAndStamp(8))
            .arg(NearCards + 1);
    case ByToken:
        return QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %5=$1::uuid")
            .arg(key, fields, version, name, QLatin1String(TokenColumn));
    case Recount:
        return QStringLiteral("SELECT \"trovask_recount\"($1::text,$2::boolean)");
    case TotalSummed:
        return QStringLiteral("SELECT coalesce(%1,(SELECT count(*)::text FROM %2)),((SELECT \"n\""
                              " FROM \"trovask_counts\" WHERE \"tbl\"=$1::text) IS NOT DISTINCT"
                              " FROM (SELECT coalesce(sum(\"n\"),0) FROM \"trovask_blocks\""
                              " WHERE \"tbl\"=$1::text))")
            .arg(totalAndStamp(1), name);
    case TotalChecked:
        return QStringLiteral("SELECT coalesce(%1,(SELECT count(*)::text FROM %2)),(%3)")
            .arg(totalAndStamp(1), name,
                totalsCheckSql(name, QStringLiteral("\"trovask_counts\""),
                    QStringLiteral("\"trovask_blocks\""), QStringLiteral("$1::text")));
    case SqlCount:
        break;
    }
    return QString();
}

QString PgCardFile::totalsCheckSql(
    const QString &table, const QString &counts, const QString &blocks, const QString &which)
{
    return QStringLiteral(
        "WITH \"k\" AS (SELECT pg_catalog.min(\"trovask_key\") AS \"lo\","
        " pg_catalog.max(\"trovask_key\") AS \"hi\" FROM %1$s),"
        " \"b\" AS (SELECT \"blk\", \"n\" FROM COUNTS_BLOCKS WHERE \"tbl\" = $1)"
        " SELECT (SELECT \"n\" FROM COUNTS_TOTALS WHERE \"tbl\" = $1) IS NOT DISTINCT FROM"
        " (SELECT coalesce(pg_catalog.sum(\"n\"), 0) FROM \"b\")"
        " AND NOT EXISTS (SELECT 1 FROM \"b\" WHERE \"n\" < 0)"
        " AND ((SELECT pg_catalog.max(\"blk\") FROM \"b\" WHERE \"n\" > 0) IS NOT DISTINCT FROM"
        " ((SELECT \"hi\" FROM \"k\") >> 10))"
        " AND ((SELECT pg_catalog.min(\"blk\") FROM \"b\" WHERE \"n\" > 0) IS NOT DISTINCT FROM"
        " ((SELECT \"lo\" FROM \"k\") >> 10))"
        " AND coalesce((SELECT \"n\" FROM \"b\" WHERE \"blk\" = (SELECT \"hi\" FROM"
        " \"k\") >> 10), 0) = (SELECT pg_catalog.count(*) FROM %1$s WHERE \"trovask_key\" >="
        " ((SELECT \"hi\" FROM \"k\") >> 10) << 10 AND \"trovask_key\" <= (SELECT \"hi\" FROM"
        " \"k\"))"
        " AND coalesce((SELECT \"n\" FROM \"b\" WHERE \"blk\" = (SELECT \"lo\" FROM"
        " \"k\") >> 10), 0) = (SELECT pg_catalog.count(*) FROM %1$s WHERE \"trovask_key\" >="
        " (SELECT \"lo\" FROM \"k\") AND \"trovask_key\" < (((SELECT \"lo\" FROM \"k\") >> 10)"
        " + 1) << 10)")
        .replace(QLatin1String("COUNTS_BLOCKS"), blocks)
        .replace(QLatin1String("COUNTS_TOTALS"), counts)
        .replace(QLatin1String("%1$s"), table)
        .replace(QLatin1String("$1"), which);
}

QStringList PgCardFile::tokenSetupSql(const QString &schema)
{
    QStringList sql;
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const auto table = CardTable(index);
        const QString name
            = schema + QLatin1Char('.') + CardSchema::quoted(CardSchema::tableName(table));
        // Null in the cards stored before it came and in other tools' cards.
        sql << QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 uuid")
                   .arg(name, QLatin1String(TokenColumn));
        sql << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                   .arg(CardSchema::quoted(CardSchema::triggerName(table, "token")), name,
                       QLatin1String(TokenColumn));
    }
    return sql;
}

StoreError::Error PgCardFile::open(const QString &location)
{
    close();
    m_detail.clear();
    static const QString direct = QStringLiteral("conninfo:");
    const Error read = location.startsWith(direct)
        ? ServerCardFile::checkConnectionString(location.mid(direct.size()), &m_conninfo, &m_detail)
        : ServerCardFile::readServerFile(location, &m_conninfo, &m_detail);
    if (read)
        return read;
    if (const Error error = connect())
        return error;
    m_open = true;
    return ErrNone;
}

StoreError::Error PgCardFile::connect()
{
    const QByteArray conninfo = m_conninfo.toUtf8();
    const QByteArray connectTimeout = number(ConnectSeconds);
    const QByteArray userTimeout = number(StatementSeconds * 1000);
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
    m_prepared = {};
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
        const bool login = PQconnectionNeedsPassword(m_conn)
            || m_detail.contains(QLatin1String("authentication failed"))
            || m_detail.contains(QLatin1String("no password supplied"))
            || (m_detail.contains(QLatin1String("role"))
                && m_detail.contains(QLatin1String("does not exist")));
        dropConnection();
        return login ? ErrLoginFailed : ErrServerUnreachable;
    }
    // A statement that waits on the server longer than this is given up, as is a transaction
    // left open by a client that went away.
    // Every statement of a move is a walk down the key's index whatever its values: planned
    // once per connection rather than afresh at each move. A search's statement is planned for
    // its words (a rare word takes the trigram index, a common one walks the keys): it switches
    // to plans made each time while it runs (planEachStatement).
    // Last, whether this login may have the totals checked.
    const QString session
        = QStringLiteral("SET statement_timeout = '%1s';"
                         "SET plan_cache_mode = force_generic_plan;"
                         "SET idle_in_transaction_session_timeout = '%2s';"
                         "SELECT coalesce(pg_catalog.has_function_privilege(pg_catalog."
                         "to_regprocedure('\"trovask_recount\"(text,boolean)'), 'EXECUTE'),"
                         " false)")
              .arg(StatementSeconds)
              .arg(StatementSeconds * 2);
    Result set(PQexec(m_conn, session.toUtf8().constData()));
    if (PQresultStatus(set.result) != PGRES_TUPLES_OK) {
        const Error error = failure(set.result);
        dropConnection();
        return error;
    }
    m_canRecount = QByteArray(PQgetvalue(set.result, 0, 0)) == "t";
    // Which tables carry the folded text for finding; writes fill it where they do.
    Result folding(PQexec(m_conn, PgFind::columnsSql().constData()));
    if (PQresultStatus(folding.result) != PGRES_TUPLES_OK) {
        const Error error = failure(folding.result);
        dropConnection();
        return error;
    }
    m_folding = {};
    m_tokens = {};
    for (int row = 0; row < PQntuples(folding.result); ++row) {
        CardTable table;
        if (CardSchema::tableNamed(textOf(folding.result, row, 0), &table))
            (textOf(folding.result, row, 1) == QLatin1String("trovask_token")
                    ? m_tokens
                    : m_folding)[size_t(table)]
                = true;
    }
    m_finder.forget();
    return ErrNone;
}

void PgCardFile::dropConnection()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

void PgCardFile::close()
{
    dropConnection();
    m_open = false;
    m_hasTable = false;
    m_count = 0;
    m_anchorPosition = -1;
    m_blocksStamp.clear();
}

StoreError::Error PgCardFile::ensureConnected()
{
    if (!m_open)
        return ErrNotOpen;
    if (m_conn && !m_lost && PQstatus(m_conn) == CONNECTION_OK)
        return ErrNone;
    // Lost since the last call (the server restarted, the network went): made again, with
    // the same limits, and the statements prepared afresh. While it cannot be made, each
    // call tries again.
    dropConnection();
    return connect();
}

StoreError::Error PgCardFile::failure(pg_result *result)
{
    if (m_detail.isEmpty())
        m_detail = reasonOf(result ? PQresultErrorMessage(result) : "");
    if (m_detail.isEmpty() && m_conn)
        m_detail = reasonOf(PQerrorMessage(m_conn));
    const QByteArray state
        = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    // libpq's own failures carry no state: the connection is gone (the server closed it,
    // crashed, or was shut down), though libpq may not have marked it so yet. The next call
    // makes it again.
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK || state.isEmpty() || state.startsWith("08")
        || state.startsWith("57P")) {
        m_lost = true;
        return ErrServerUnreachable;
    }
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

StoreError::Error PgCardFile::planEachStatement(bool custom)
{
    // Outside a transaction only: a setting made inside one that is then rolled back would go
    // back unnoticed. Inside one the plans stay as they were, which changes only their speed.
    if (m_customPlans == custom || PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        return ErrNone;
    Result set(PQexec(m_conn,
        custom ? "SET plan_cache_mode = force_custom_plan"
               : "SET plan_cache_mode = force_generic_plan"));
    if (PQresultStatus(set.result) != PGRES_COMMAND_OK)
        return failure(set.result);
    m_customPlans = custom;
    return ErrNone;
}

StoreError::Error PgCardFile::prepare(Sql which, QByteArray *name)
{
    *name = "trovask_" + number(int(m_table)) + '_' + number(which);
    bool &prepared = m_prepared[size_t(m_table)][size_t(which)];
    if (!prepared) {
        Result made(PQprepare(
            m_conn, name->constData(), sqlText(which, m_table).toUtf8().constData(), 0, nullptr));
        if (PQresultStatus(made.result) != PGRES_COMMAND_OK)
            return failure(made.result);
        prepared = true;
    }
    return ErrNone;
}

pg_result *PgCardFile::run(Sql which, const QVector<QByteArray> &values, Error *error, Way way)
{
    m_justStoredKey = 0;
    *error = ensureConnected();
    if (!*error)
        *error = planEachStatement(false);
    if (*error)
        return nullptr;
    QByteArray name;
    if ((*error = prepare(which, &name)))
        return nullptr;
    std::vector<const char *> pointers;
    for (const QByteArray &value : values)
        pointers.push_back(value.isNull() ? nullptr : value.constData());
    pg_result *result = nullptr;
    if (way == Way::Watched) {
        // As PQexecPrepared, with the hook between sending and reading: the last answer, or
        // the first failure (a commit refused after the statement ran comes last).
        if (PQsendQueryPrepared(
                m_conn, name.constData(), int(values.size()), pointers.data(), nullptr, nullptr, 0)
            && m_afterCommitSent)
            m_afterCommitSent(m_conn);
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
        Result begun(answers.at(0));
        if (!answered || PQresultStatus(begun.result) != PGRES_COMMAND_OK) {
            *error = failure(answered ? begun.result : nullptr);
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

bool PgCardFile::sendTogether(
    const std::vector<Together> &statements, std::vector<pg_result *> *answers, bool commitHook)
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
    if (sent && commitHook && m_afterCommitSent)
        m_afterCommitSent(m_conn);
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

pg_result *PgCardFile::runText(
    const QByteArray &sql, const QVector<QByteArray> &values, Error *error)
{
    m_detail.clear();
    m_justStoredKey = 0;
    *error = ensureConnected();
    if (!*error)
        *error = planEachStatement(true);
    if (*error)
        return nullptr;
    std::vector<const char *> pointers;
    for (const QByteArray &value : values)
        pointers.push_back(value.isNull() ? nullptr : value.constData());
    pg_result *result = PQexecParams(
        m_conn, sql.constData(), int(values.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        *error = failure(result);
        PQclear(result);
        return nullptr;
    }
    return result;
}

StoreError::Error PgCardFile::findStep(const CardSignature::Filter &filter, qint64 from, int cards,
    QVector<FoundCard> *found, qint64 *next)
{
    m_detail.clear();
    return m_finder.step(this, filter, from, cards, found, next);
}

StoreError::Error PgCardFile::execute(const QString &sql)
{
    m_detail.clear();
    if (const Error error = ensureConnected())
        return error;
    Result result(PQexec(m_conn, sql.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(result.result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return failure(result.result);
    return ErrNone;
}

StoreError::Error PgCardFile::selectTable(CardTable table)
{
    m_detail.clear();
    m_hasTable = false;
    m_anchorPosition = -1;
    m_finder.forget();
    m_blocksStamp.clear();
    m_table = table;
    m_recounted = false;
    m_totalsChecked = false;
    // The total every position comes from is checked against the block counts at once (one
    // more small read in the same look); the first and last blocks against the keys there
    // before the block counts are first used (loadBlocks): in a fresh session that check's
    // first run costs more than showing the first card.
    if (const Error error = checkTotals(TotalSummed))
        return error;
    m_hasTable = true;
    return ErrNone;
}

StoreError::Error PgCardFile::checkTotals(Sql check, bool sure)
{
    const QByteArray table = CardSchema::tableName(m_table).toUtf8();
    Error error = ErrNone;
    // The total, checked in the same look; the server's function (which runs as the owner)
    // only when it is wrong, or when a card was missing where the counts put one.
    bool right = !sure;
    if (!sure) {
        Result total(run(m_canRecount ? check : Total, { table }, &error));
        if (error)
            return error;
        takeTotal(PQgetvalue(total.result, 0, 0));
        right = !m_canRecount || QByteArray(PQgetvalue(total.result, 0, 1)) != "f";
    }
    if (right)
        return ErrNone;
    {
        Result checked(run(Recount, { table, sure ? "true" : "false" }, &error));
        if (error)
            return error;
        m_totalsChecked = true; // the function checks them all before it counts
        if (QByteArray(PQgetvalue(checked.result, 0, 0)) == "t") {
            m_recounted = true;
            m_blocksStamp.clear();
            m_anchorPosition = -1;
        }
    }
    Result total(run(Total, { table }, &error));
    if (error)
        return error;
    takeTotal(PQgetvalue(total.result, 0, 0));
    return ErrNone;
}

StoreError::Error PgCardFile::recount()
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    Error error = ErrNone;
    Result total(run(Total, { CardSchema::tableName(m_table).toUtf8() }, &error));
    if (error)
        return error;
    takeTotal(PQgetvalue(total.result, 0, 0));
    return ErrNone;
}

void PgCardFile::remember(qint64 position, CardKey key)
{
    m_anchorPosition = position;
    m_anchorKey = key;
    m_anchorStamp = m_stamp;
}

StoreError::Error PgCardFile::readFrom(
    Sql which, CardKey from, qint64 offset, CardRecord *record, bool *found)
{
    Error error = ErrNone;
    const QByteArray table = CardSchema::tableName(m_table).toUtf8();
    // The card right after or before a key, the most common move, in one walk of the index.
    Result result(which == ByKey ? run(ByKey, { number(from), table }, &error)
            : offset == 0
            ? run(which == ReadForward ? Next : Previous, { number(from), table }, &error)
            : run(which, { number(from), number(offset), table }, &error));
    if (error)
        return error;
    *found = takeRecord(result.result, record);
    return ErrNone;
}

bool PgCardFile::takeRecord(const pg_result *result, CardRecord *record)
{
    if (PQntuples(result) != 1)
        return false;
    record->key = numberOf(result, 0, 0);
    for (int field = 0; field < CardSchema::FieldCount; ++field)
        record->fields[size_t(field)] = textOf(result, 0, field + 1);
    record->version = numberOf(result, 0, CardSchema::FieldCount + 1);
    takeTotal(PQgetvalue(result, 0, CardSchema::FieldCount + 2));
    return true;
}

void PgCardFile::takeTotal(const char *totalAndStamp)
{
    const QByteArray text(totalAndStamp);
    m_totalMissing = text.isEmpty();
    if (m_totalMissing)
        return;
    const qsizetype blank = text.indexOf(' ');
    m_count = (blank < 0 ? text : text.left(blank)).toLongLong();
    m_stamp = blank < 0 ? QByteArray() : text.mid(blank + 1);
    m_countStamp = m_stamp;
}

StoreError::Error PgCardFile::loadBlocks()
{
    // The first and last blocks checked against the keys there (a few index lookups) before
    // the block counts are first used, and all counted afresh when another tool left them wrong.
    if (!m_totalsChecked) {
        m_totalsChecked = true;
        if (const Error error = checkTotals(TotalChecked))
            return error;
    }
    Error error = ErrNone;
    Result result(run(Blocks, { CardSchema::tableName(m_table).toUtf8() }, &error));
    if (error)
        return error;
    const int blocks = PQntuples(result.result);
    m_blockIds.resize(blocks);
    m_blockBefore.resize(blocks);
    qint64 before = 0;
    for (int block = 0; block < blocks; ++block) {
        m_blockIds[block] = numberOf(result.result, block, 0);
        m_blockBefore[block] = before;
        before += numberOf(result.result, block, 1);
    }
    m_blocksTotal = before;
    // A table without blocks has no stamp to read with them: it is read afresh each time.
    m_blocksStamp = blocks > 0 ? QByteArray(PQgetvalue(result.result, 0, 2)) : QByteArray();
    m_stamp = m_blocksStamp;
    return ErrNone;
}

bool PgCardFile::locate(qint64 position, Sql *which, CardKey *from, qint64 *offset) const
{
    if (position < 0 || position >= m_blocksTotal)
        return false;
    // The last block with no more cards before it than the position: never an empty one,
    // since the block after an empty one has as many before it.
    const auto after = std::upper_bound(m_blockBefore.cbegin(), m_blockBefore.cend(), position);
    const auto block = std::distance(m_blockBefore.cbegin(), after) - 1;
    const CardKey first = m_blockIds.at(block) << 10;
    const qint64 into = position - m_blockBefore.at(block);
    const qint64 cards
        = (block + 1 < m_blockBefore.size() ? m_blockBefore.at(block + 1) : m_blocksTotal)
        - m_blockBefore.at(block);
    // A block that holds as many cards as it has keys holds every one of its keys (the first
    // block has no key 0): the card's key is known. Else the nearer end of the block.
    const qint64 keys = first == 0 ? 1023 : 1024;
    if (which)
        *which = ReadForward;
    if (cards == keys) {
        // Read by its key, or counted from the key before it.
        *from = first + (1024 - keys) + into - (which ? 0 : 1);
        *offset = 0;
        if (which)
            *which = ByKey;
    } else if (!which || into < cards / 2) {
        *from = first - 1;
        *offset = into;
    } else {
        *which = ReadBack;
        *from = first + 1024;
        *offset = cards - 1 - into;
    }
    return true;
}

StoreError::Error PgCardFile::readAt(qint64 position, CardRecord *record)
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    if (position < 0)
        return ErrNoCurrentRecord;
    // From the nearest known place: the first card, the last, or the card last read. Counting
    // from the last card or the card last read is right only while no card was added or
    // removed since they were read, which the read's stamp tells.
    Sql which = ReadForward;
    CardKey from = BeforeFirst;
    qint64 offset = position;
    const QByteArray *knownAt = nullptr; // the stamp the place was known at
    if (m_count - 1 - position < offset) {
        which = ReadBack;
        from = AfterLast;
        offset = qMax<qint64>(0, m_count - 1 - position);
        knownAt = &m_countStamp;
    }
    if (m_anchorPosition >= 0) {
        const qint64 distance = qAbs(position - m_anchorPosition);
        if (distance < offset) {
            // Counted from the key of the card last read (which itself is read again by its
            // key): the next card is the first one after that key.
            which = position >= m_anchorPosition ? ReadForward : ReadBack;
            from = position == m_anchorPosition ? m_anchorKey - 1 : m_anchorKey;
            offset = qMax<qint64>(0, distance - 1);
            knownAt = &m_anchorStamp;
        }
    }
    // By the block counts when they hold and are nearer: a full block gives the card's key.
    Sql byBlocks = ReadForward;
    CardKey blockFrom = 0;
    qint64 blockOffset = 0;
    if (blocksHold() && locate(position, &byBlocks, &blockFrom, &blockOffset)
        && (byBlocks == ByKey || blockOffset < offset)) {
        which = byBlocks;
        from = blockFrom;
        offset = blockOffset;
        knownAt = &m_blocksStamp;
    }
    bool found = false;
    bool placed = offset <= NearCards;
    if (placed) {
        const QByteArray known = knownAt ? *knownAt : QByteArray();
        if (const Error error = readFrom(which, from, offset, record, &found))
            return error;
        // A card read by its key that is not there was removed since the counts were read.
        placed = (!knownAt || m_stamp == known) && (found || which != ByKey);
        if (!placed)
            m_blocksStamp.clear();
    }
    if (!placed) {
        // Far from every known place, or cards were added or removed since it was known: by
        // the block counts, read again when the read shows that cards were added or removed
        // since they were (a busy office may keep changing them: after a few tries the card
        // read stands).
        bool loaded = false;
        // No card where the block counts put one though nobody added or removed a card since
        // they were read: the counts are wrong.
        bool missing = false;
        for (int tries = 0; tries < 3; ++tries) {
            if (!blocksHold() || (!loaded && !locate(position, &which, &from, &offset))) {
                if (const Error error = loadBlocks())
                    return error;
                loaded = true;
            }
            which = ReadForward;
            found = false;
            if (!locate(position, &which, &from, &offset))
                break;
            if (const Error error = readFrom(which, from, offset, record, &found))
                return error;
            missing = missing || (blocksHold() && !found);
            if (blocksHold() && (found || which != ByKey))
                break;
            m_blocksStamp.clear();
        }
        if (!found)
            which = ReadForward; // past the last card
        // Counted afresh, once, and read again.
        if (!found && missing && position < m_count && m_canRecount && !m_recounted) {
            m_recounted = true;
            if (const Error error = checkTotals(Total, true))
                return error;
            return readAt(position, record);
        }
    }
    qint64 at = position;
    if (!found) {
        // Other users removed cards meanwhile: past the end is the last card, before the
        // start the first.
        const bool pastEnd = which == ReadForward;
        if (const Error error = readFrom(pastEnd ? ReadBack : ReadForward,
                pastEnd ? AfterLast : BeforeFirst, 0, record, &found))
            return error;
        if (!found) {
            m_count = 0;
            return ErrNoCurrentRecord;
        }
        at = pastEnd ? m_count - 1 : 0;
    }
    if (m_totalMissing) {
        if (const Error error = recount())
            return error;
    }
    remember(qMin(at, m_count - 1), record->key);
    return ErrNone;
}

StoreError::Error PgCardFile::positionOf(CardKey key, qint64 *position)
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    // The card just stored was placed with its commit.
    if (key > 0 && key == m_justStoredKey) {
        m_justStoredKey = 0;
        *position = m_justStoredPosition;
        return ErrNone;
    }
    // The cards before the key's block by the block counts, and those in the block before
    // the key counted in the index; with the total as of now (other users' cards added
    // meanwhile count), and read again when the stamp shows the block counts are old.
    const QByteArray table = CardSchema::tableName(m_table).toUtf8();
    // A key near the end (a card just added, above all): the cards from it to the end
    // counted in the index, in one look that needs no block counts, which any other user's new
    // card makes old.
    {
        Error error = ErrNone;
        Result result(run(CountFromKey, { number(key), table }, &error));
        if (error)
            return error;
        takeTotal(PQgetvalue(result.result, 0, 0));
        const qint64 fromKey = numberOf(result.result, 0, 1);
        if (!m_totalMissing && fromKey <= NearCards) {
            *position = qBound<qint64>(0, m_count - fromKey, qMax<qint64>(0, m_count - 1));
            return ErrNone;
        }
    }
    const CardKey block = key >> 10;
    qint64 before = 0;
    qint64 within = 0;
    for (int tries = 0; tries < 3; ++tries) {
        if (!blocksHold()) {
            if (const Error error = loadBlocks())
                return error;
        }
        const auto at = std::lower_bound(m_blockIds.cbegin(), m_blockIds.cend(), block);
        before = at == m_blockIds.cend() ? m_blocksTotal
                                         : m_blockBefore.at(std::distance(m_blockIds.cbegin(), at));
        Error error = ErrNone;
        Result result(run(CountBefore, { number(block << 10), number(key), table }, &error));
        if (error)
            return error;
        takeTotal(PQgetvalue(result.result, 0, 0));
        within = numberOf(result.result, 0, 1);
        if (blocksHold())
            break;
    }
    *position = qBound<qint64>(0, before + within, qMax<qint64>(0, m_count - 1));
    return ErrNone;
}

StoreError::Error PgCardFile::rows(qint64 first, int count, QVector<GridRow> *rows)
{
    m_detail.clear();
    rows->clear();
    if (!m_hasTable)
        return ErrNotOpen;
    if (first < 0 || count <= 0 || first >= m_count)
        return ErrNone;
    // The page's first card: counted forward from the card last read when it is near, else
    // from the start of its block by the block counts (read again when the page shows that
    // cards were added or removed since they were).
    const QByteArray table = CardSchema::tableName(m_table).toUtf8();
    bool nearAnchor = m_anchorPosition >= 0 && first >= m_anchorPosition
        && first - m_anchorPosition <= NearCards;
    for (int tries = 0; tries < 3; ++tries) {
        CardKey from = BeforeFirst;
        qint64 offset = first;
        if (nearAnchor) {
            from = m_anchorKey - 1;
            offset = first - m_anchorPosition;
        } else {
            if (!blocksHold() || (tries == 0 && !locate(first, nullptr, &from, &offset))) {
                if (const Error error = loadBlocks())
                    return error;
            }
            if (!locate(first, nullptr, &from, &offset))
                return ErrNone;
        }
        Error error = ErrNone;
        Result result(
            run(RowsForward, { number(from), number(offset), number(count), table }, &error));
        if (error)
            return error;
        const int got = PQntuples(result.result);
        rows->clear();
        rows->reserve(got);
        for (int row = 0; row < got; ++row)
            rows->append({ textOf(result.result, row, 1), textOf(result.result, row, 2) });
        if (got > 0)
            m_stamp = PQgetvalue(result.result, 0, 3);
        // Counted from the card last read: right while no card was added or removed since.
        if (nearAnchor ? m_stamp == m_anchorStamp : blocksHold())
            break;
        nearAnchor = false;
    }
    return ErrNone;
}

StoreError::Error PgCardFile::insert(const CardFields &fields, CardKey *key)
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    // Another card: an earlier one whose answer was lost stays as the server has it.
    m_unsettled = {};
    return store(fields, key);
}

StoreError::Error PgCardFile::insertAgain(const CardFields &fields, CardKey *key)
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    if (!m_unsettled.token.isEmpty() && m_unsettled.table == m_table)
        return storeOnce(fields, key);
    if (m_unsettled.transaction.isEmpty() || m_unsettled.table != m_table)
        return insert(fields, key);
    Error error = ErrNone;
    QByteArray fate;
    {
        Result result(run(Fate, { m_unsettled.transaction }, &error));
        if (error)
            return error;
        fate = PQgetvalue(result.result, 0, 0);
    }
    if (fate == "in progress") {
        // The server is still at it (it has not noticed yet that the connection went).
        m_detail = QStringLiteral("the server has not finished storing this card yet");
        return ErrServerTimeout;
    }
    if (fate != "committed") {
        // Rolled back, or too long ago for the server to tell: stored anew. A card that was
        // stored after all is then there twice; the server forgets only after many millions
        // of transactions.
        m_unsettled = {};
        return store(fields, key);
    }
    // Stored: the card is that one, with what is typed now written as a save of it would be.
    const Unsettled stored = m_unsettled;
    if (fields != stored.fields) {
        error = update({ stored.key, stored.fields, stored.version }, fields);
        // Gone: another user deleted it since, and the next attempt stores it anew. Else it
        // is still this card's.
        if (error) {
            if (error == ErrRecordGone)
                m_unsettled = {};
            return error;
        }
    } else {
        m_writtenVersion = stored.version;
    }
    m_unsettled = {};
    ++m_count;
    *key = stored.key;
    return ErrNone;
}

StoreError::Error PgCardFile::store(const CardFields &fields, CardKey *key)
{
    if (hasToken()) {
        m_unsettled
            = { QUuid::createUuid().toByteArray(QUuid::WithoutBraces), {}, m_table, 0, 0, fields };
        return storeOnce(fields, key);
    }
    QVector<QByteArray> values;
    for (const QString &field : fields)
        values << field.toUtf8();
    if (m_folding[size_t(m_table)])
        values << PgFind::foldedText(fields).toUtf8();
    m_finder.forget();
    Error error = ErrNone;
    // A transaction of its own, so that a commit whose answer is lost can be asked after;
    // within the caller's transaction (the tools' copy) the caller's commit is the one.
    const bool own
        = (error = ensureConnected()) == ErrNone && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    if (error)
        return error;
    {
        Result result(run(Insert, values, &error, own ? Way::AfterBegin : Way::Alone));
        if (error) {
            if (own && !m_lost) {
                const QString reason = m_detail;
                execute(QStringLiteral("ROLLBACK"));
                m_detail = reason;
            }
            return error;
        }
        *key = numberOf(result.result, 0, 0);
        m_writtenVersion = numberOf(result.result, 0, 1);
        if (own)
            m_unsettled
                = { {}, PQgetvalue(result.result, 0, 2), m_table, *key, m_writtenVersion, fields };
    }
    if (!own) {
        ++m_count;
        return ErrNone;
    }
    // The commit, and the new card's place counted in the same round trip.
    QByteArray placeName;
    if ((error = prepare(CountFromKey, &placeName))) {
        if (!m_lost)
            execute(QStringLiteral("ROLLBACK"));
        m_unsettled = {};
        return error;
    }
    const QByteArray keyText = number(*key);
    const QByteArray table = CardSchema::tableName(m_table).toUtf8();
    std::vector<pg_result *> answers;
    // Until the commit's answer comes, the card may or may not be stored.
    const bool answered
        = sendTogether({ { {}, "COMMIT", {} },
                           { placeName, nullptr, { keyText.constData(), table.constData() } } },
            &answers, true);
    Result committed(answers.at(0));
    Result placed(answers.at(1));
    if (!answered || PQresultStatus(committed.result) != PGRES_COMMAND_OK) {
        error = failure(answered ? committed.result : nullptr);
        // Refused with a reason of the server's: not stored. Lost: the server knows.
        if (error != ErrServerUnreachable)
            m_unsettled = {};
        return error;
    }
    m_unsettled = {};
    ++m_count;
    if (PQresultStatus(placed.result) == PGRES_TUPLES_OK && PQntuples(placed.result) == 1) {
        takeTotal(PQgetvalue(placed.result, 0, 0));
        const qint64 fromKey = numberOf(placed.result, 0, 1);
        if (!m_totalMissing && fromKey <= NearCards) {
            m_justStoredKey = *key;
            m_justStoredPosition = qBound<qint64>(0, m_count - fromKey, m_count - 1);
        }
    }
    return ErrNone;
}

StoreError::Error PgCardFile::storeOnce(const CardFields &fields, CardKey *key)
{
    // m_unsettled holds the card's token, kept until the server has answered: whatever became
    // of the attempts before, the same token stores the card once.
    QVector<QByteArray> values;
    for (const QString &field : fields)
        values << field.toUtf8();
    values << PgFind::foldedText(fields).toUtf8() << m_unsettled.token
           << CardSchema::tableName(m_table).toUtf8();
    m_finder.forget();
    Error error = ErrNone;
    // Within the caller's transaction (the tools' copy) the caller's commit is the one.
    if ((error = ensureConnected()))
        return error;
    const bool own = PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    bool stored = false;
    {
        Result result(run(InsertOnce, values, &error, own ? Way::Watched : Way::Alone));
        if (error)
            return error;
        stored = PQntuples(result.result) == 1;
        if (stored) {
            *key = numberOf(result.result, 0, 0);
            m_writtenVersion = numberOf(result.result, 0, 1);
            // The table as the statement saw it, with this card added: its total is one
            // more, but what its stamp will be is not known until a read brings it back.
            takeTotal(PQgetvalue(result.result, 0, 2));
            const qint64 after = numberOf(result.result, 0, 3);
            ++m_count;
            if (!m_totalMissing) {
                m_stamp = m_countStamp = Unverified;
                if (after <= NearCards) {
                    m_justStoredKey = *key;
                    m_justStoredPosition = qBound<qint64>(0, m_count - 1 - after, m_count - 1);
                }
            }
        }
    }
    if (!stored) {
        // An earlier attempt whose answer was lost stored the card: that one, with what is
        // typed now written as a save of it would be, from the version it was stored with.
        CardRecord card;
        bool found = false;
        if ((error = probe(ByToken, m_unsettled.token, &card, &found)))
            return error;
        if (!found) {
            // Another user deleted it since: the next attempt stores it anew.
            m_unsettled = {};
            return ErrRecordGone;
        }
        if (card.fields != fields) {
            // Refused when someone else changed it meanwhile.
            if ((error = update({ card.key, card.fields, 1 }, fields))) {
                if (error == ErrRecordGone)
                    m_unsettled = {};
                return error;
            }
        } else {
            m_writtenVersion = card.version;
        }
        ++m_count;
        *key = card.key;
    }
    m_unsettled = {};
    return ErrNone;
}

StoreError::Error PgCardFile::probe(
    Sql which, const QByteArray &value, CardRecord *stored, bool *found)
{
    Error error = ErrNone;
    Result result(run(which, { value }, &error));
    if (error)
        return error;
    *found = PQntuples(result.result) == 1;
    if (*found) {
        stored->key = numberOf(result.result, 0, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            stored->fields[size_t(field)] = textOf(result.result, 0, field + 1);
        stored->version = numberOf(result.result, 0, CardSchema::FieldCount + 1);
    }
    return ErrNone;
}

StoreError::Error PgCardFile::update(const CardRecord &seen, const CardFields &fields)
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    QVector<QByteArray> values;
    for (const QString &field : fields)
        values << field.toUtf8();
    values << number(seen.key) << number(seen.version);
    if (m_folding[size_t(m_table)])
        values << PgFind::foldedText(fields).toUtf8();
    Error error = ErrNone;
    {
        Result result(run(Update, values, &error));
        if (error)
            return error;
        if (PQntuples(result.result) == 1) {
            m_writtenVersion = numberOf(result.result, 0, 0);
            return ErrNone;
        }
    }
    // Not the card that was shown any more: gone, or changed. A card that holds just what is
    // being written needs nothing (an earlier attempt of this save that was cut off after it
    // reached the server, or the same text from someone else).
    CardRecord stored;
    bool found = false;
    if ((error = probe(Probe, number(seen.key), &stored, &found)))
        return error;
    if (!found)
        return ErrRecordGone;
    if (stored.fields != fields)
        return ErrRecordChanged;
    m_writtenVersion = stored.version;
    return ErrNone;
}

StoreError::Error PgCardFile::remove(const CardRecord &seen)
{
    m_detail.clear();
    if (!m_hasTable)
        return ErrNotOpen;
    m_finder.forget();
    Error error = ErrNone;
    {
        Result result(run(Delete, { number(seen.key), number(seen.version) }, &error));
        if (error)
            return error;
        if (QByteArray(PQcmdTuples(result.result)) == "1") {
            m_count = qMax<qint64>(0, m_count - 1);
            return ErrNone;
        }
    }
    // A card that is gone already is what the user asked for; one that another user changed
    // since it was shown is kept, so that nobody deletes what they have not seen.
    CardRecord stored;
    bool found = false;
    if ((error = probe(Probe, number(seen.key), &stored, &found)))
        return error;
    if (found)
        return ErrRecordChanged;
    m_count = qMax<qint64>(0, m_count - 1);
    return ErrNone;
}
