#pragma once

#include "StoreError.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// A result that is cleared when it goes out of scope.
struct PgResultFree
{
    void operator()(pg_result *result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

// One connection to the server, through libpq. It is made with the program's time limits
// (connect_timeout, a statement timeout, TCP keepalives and a user timeout), so that a dead
// server is reported within seconds, and made again by the next statement once it was lost.
// Statements run with every value bound as text: prepared ones once per connection, a search's
// planned for its values, several sent in one round trip. A failure becomes one of the store's
// errors, with the server's reason kept as the detail.
class PgConnection : public StoreError
{
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // The time limits, in seconds, that the connection is made with.
    static constexpr int ConnectSeconds = 5;
    static constexpr int StatementSeconds = 5;

    // Run with each connection made, after the session's settings: `lastQuery` is sent in the
    // same message as them, and its answer handed to `opened`, which may run statements of its
    // own. An error from it drops the connection.
    using Opened = std::function<Error(const pg_result *answer)>;
    void setSession(const QByteArray &lastQuery, Opened opened);
    // Connects to a connection string that was checked already. Open until close(), whether
    // connected or not.
    Error open(const QString &conninfo);
    void close();
    bool isOpen() const { return m_open; }
    // Connected, or connected again when the connection was lost.
    Error ensure();
    pg_conn *handle() const { return m_conn; }
    // Whether a transaction is open (the tools' copy runs the program's statements in one).
    bool inTransaction() const;
    bool isLost() const { return m_lost; }
    // Whether the connection stands, as far as this side knows (it was not found lost).
    bool stands() const;
    // Whether it stands with a transaction open on it that no statement has failed in.
    bool holdsTransaction() const;
    // While a series of statements must run in the transaction open now (a reading that sees
    // one moment's table, many cards added as one), a connection that was lost since is not made
    // again by the next statement, nor run outside that transaction: the statement fails (the
    // server has rolled the transaction back, or a statement in it failed). Till close().
    void keepTransaction(bool keep) { m_keepTransaction = keep; }

    // The reason for the last failure, in the server's words (or the program's).
    const QString &detail() const { return m_detail; }
    void setDetail(const QString &detail) { m_detail = detail; }
    void clearDetail() { m_detail.clear(); }

    // The error a failed statement stands for (its reason kept as the detail); a connection
    // that failed is marked lost, to be made again by the next statement.
    Error failure(pg_result *result);
    // The error for a statement's SQLSTATE: `connected` is whether the connection still
    // stands; libpq's own failures carry no state.
    static Error errorOf(const QByteArray &state, bool connected);
    // Whether a connection was refused for its login (else the server was not reached).
    static bool refusedLogin(bool neededPassword, const QString &reason);

    // Whether the statements that follow are planned for their values each time (a search's)
    // or once per connection (the moves').
    Error planEachStatement(bool custom);
    // Prepares a statement under its name once per connection; `sql` gives its text.
    Error prepare(const QByteArray &name, const std::function<QString()> &sql);

    enum class Way {
        Alone,
        AfterBegin, // a transaction begun in the same round trip
        Watched, // the test's hook (setAfterSent) run once it is sent
    };
    // Runs a prepared statement (prepared first when it is not yet) with its values, planned
    // once per connection; the result, or null with the error in *error.
    pg_result *runPrepared(const QByteArray &name, const std::function<QString()> &sql,
        const QVector<QByteArray> &values, Error *error, Way way = Way::Alone);
    // Runs a statement of finding's fixed set, planned for the values bound.
    pg_result *runPlanned(const QByteArray &sql, const QVector<QByteArray> &values, Error *error);
    // Runs statements without values; the detail is cleared first.
    Error execute(const QString &sql);
    // Runs one statement (its values bound, when it has any) and hands back its result as it
    // is, for the set-up, which tells its own failures.
    PgResult exec(const QByteArray &sql, const QVector<QByteArray> &values = {});

    // A statement sent in a round trip with others: prepared (its name and values) or plain text.
    struct Together
    {
        QByteArray prepared;
        const char *text;
        std::vector<const char *> values;
    };
    // Sends the statements in one round trip and reads their answers, one a statement (null
    // where none came; the caller clears them); false when the connection broke on the way.
    // With `hook`, the test's hook runs once they are sent.
    bool sendTogether(const std::vector<Together> &statements, std::vector<pg_result *> *answers,
        bool hook = false);

    // For the tests: called with the connection right after a watched statement was sent,
    // before its answer is read (to lose the answer there).
    void setAfterSent(std::function<void(pg_conn *)> hook) { m_afterSent = std::move(hook); }

private:
    Error connect();
    void drop();

    pg_conn *m_conn = nullptr;
    bool m_open = false; // from open() to close(), whether connected or not
    bool m_lost = false; // the connection failed: made again by the next call
    bool m_customPlans = false; // statements planned for their values each time (a search)
    bool m_keepTransaction = false;
    QString m_conninfo;
    QString m_detail;
    QByteArray m_sessionQuery;
    Opened m_opened;
    QSet<QByteArray> m_prepared; // the names prepared on this connection
    std::function<void(pg_conn *)> m_afterSent;
};
