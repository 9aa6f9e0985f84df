/*
 * Fills a server table with generated cards, then times the program's search and grid jump beside
 * bare libpq statements that ask the same question. The table has to be filled and vacuumed first;
 * a sample of its folded text is then compared with what the program computes, since both sides
 * search that text. CardSearch and NameJump share one backend, while the bare statements run on a
 * connection of their own. Answers are compared outside the clock, and the first difference ends
 * the run with a reason in `why`. Both random sources have fixed seeds, so a repeated run draws
 * the same choices.
 */
#include "ServerFindBench.h"

#include "CardSearch.h"
#include "NameJump.h"
#include "PgFind.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayServer.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>

namespace {

// The number of timed searches: 150 words from the list and 50 strings of phone digits.
constexpr int Words = 200;
constexpr int RareWords = 50; // of them, the digits of a phone number: a handful of cards each
// Has to equal the LIMIT in the floor's search statement: the two key lists are compared whole, so
// a different length counts as a difference.
constexpr int FirstResults = 50;
constexpr int Jumps = 200;
constexpr int CardsPerStep = 64; // as the Find window steps the search

// Plain ASCII words, so that the server can spell the cards' folded text itself while it fills
// the table (folding ASCII is lowering it); the bench checks a sample against the program's.
const QStringList &wordList()
{
    // Split once, on the first call; later calls return the same list. "Coal City" becomes two
    // words, and Dixon stands in the list twice, so it is drawn twice as often as a word that
    // stands there once.
    static const QStringList words = QStringLiteral(
        "Adams Baker Carter Dalton Evans Fisher Garcia Harris Irving Jensen Keller Lopez Miller "
        "Nolan Ortiz Parker Quinn Reyes Stone Turner Upton Vargas Walker Young Zimmer Abbott "
        "Barnes Conway Dixon Ellis Foster Graves Hughes Ingram Jordan Knight Lawson Morgan Nash "
        "Owens Porter Ramsey Sutton Tucker Vaughn Wheeler Yates Bail Bonds Skip Trace Court Clerk "
        "Sheriff County Deputy Warrant Agent Office Records Motel Diner Garage Salvage Towing "
        "Pawn Shop Lender Notary Landlord Tenant Employer Cousin Brother Sister Mother Father "
        "Uncle Witness Neighbor Peoria Chicago Joliet Aurora Naperville Rockford Springfield "
        "Elgin Waukegan Cicero Evanston Decatur Urbana Bloomington Champaign Quincy Danville "
        "Moline Pekin Galesburg Kankakee Freeport Ottawa Dekalb Macomb Carbondale Marion Alton "
        "Belleville Granite Normal Mattoon Effingham Vandalia Lincoln Jacksonville Canton Sterling "
        "Dixon Rochelle Princeton Streator Pontiac Morris Wilmington Lockport Plainfield Oswego "
        "Yorkville Batavia Geneva Elburn Sandwich Plano Minooka Channahon Coal City Braidwood "
        "paid owes skipped moved left called emailed visited cash check money order monthly "
        "weekly address unknown forwarding phone disconnected works nights days weekends truck "
        "sedan pickup blue green white black silver plate license expired renewed married "
        "divorced widowed children dog landlady roommate girlfriend boyfriend probation parole "
        "hearing continued dismissed bond posted forfeited surrender apprehended released")
                                         .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words;
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it gives the upper
// of the two middle values: for 200 values, index 100. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The share is turned into an index and held to the last element, so a share of 1 stays in range.
// For 200 values and 0.95 the index is 190, which leaves nine larger values above it.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.empty()
        ? 0
        : values[std::min(size_t(double(values.size()) * share), values.size() - 1)];
}

// Prints ours, the floor and their ratio; a floor of 0 prints a ratio of 0 instead of dividing.
// The target is printed, not checked. The name is filled in first, so it must not hold a percent
// sign followed by a digit, which the next arg calls would take for a marker.
void line(QTextStream &out, const QString &name, double ours, double floor, const QString &target)
{
    out << QStringLiteral("%1: %2 ms; floor %3 ms; %4%5\n")
               .arg(name)
               .arg(ours, 0, 'f', 3)
               .arg(floor, 0, 'f', 3)
               .arg(floor > 0 ? ours / floor : 0, 0, 'f', 2)
               .arg(target.isEmpty() ? QString() : QStringLiteral("; target ") + target);
    // Flushed at once, so that each figure shows while the later ones are still being measured.
    out.flush();
}

// A held connection running one statement with bound values, planned for them.
struct Floor
{
    explicit Floor(const QString &conninfo)
        : conn(PQconnectdb(conninfo.toUtf8().constData()))
    { }
    ~Floor() { PQfinish(conn); }
    // A copy would finish the same connection a second time in its destructor.
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;
    // Returns the first column of each row as a number. Further columns still travel from the
    // server, so a statement that names them pays for them. A failed statement ends the whole
    // process here, unlike the failures that serverFindBench reports through `why`.
    QVector<qint64> keys(const char *sql, const QVector<QByteArray> &values)
    {
        // These pointers borrow from `values`, which outlives the call. Text parameters are read
        // up to their terminating zero, which QByteArray supplies.
        std::vector<const char *> pointers;
        for (const QByteArray &value : values)
            pointers.push_back(value.constData());
        // No parameter types are passed, so the server infers them; that is why the statements
        // cast numbers with $1::bigint. The last 0 asks for results as text, which the loop below
        // parses.
        PGresult *result = PQexecParams(
            conn, sql, int(values.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
        QVector<qint64> out;
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            qFatal("floor: %s", PQresultErrorMessage(result));
        for (int row = 0; row < PQntuples(result); ++row)
            out << QByteArray(PQgetvalue(result, row, 0)).toLongLong();
        PQclear(result);
        return out;
    }
    PGconn *conn;
};

// For "pek" this gives "pek%" as a prefix and "%pek%" otherwise. Nothing is escaped, so the word
// must not hold a percent sign, an underscore or a backslash; the callers pass letters and digits.
QByteArray likePart(const QString &word, bool prefix)
{
    return ((prefix ? QString() : QStringLiteral("%")) + word + QLatin1Char('%')).toUtf8();
}

} // namespace

// `cards` must be positive: it is also the upper bound from which the keys of the sampled phone
// numbers are drawn.
bool serverFindBench(ThrowawayServer &server, qint64 cards, QTextStream &out, QString *why)
{
    const QString at = QStringLiteral(" @%1").arg(cards);
    // The cards, with their folded text and its checksum as the program writes them.
    QStringList quoted;
    // The words are quoted without escaping, so a word with an apostrophe in the list would break
    // the statement.
    for (const QString &word : wordList())
        quoted << QLatin1Char('\'') + word + QLatin1Char('\'');
    // random() stays below 1, so the floor runs from 0 to the count less one, and 1 is added
    // because the server's arrays count from 1. Each place this text is pasted makes its own
    // random call, so "%1 || ' ' || %1" gives two independent words.
    const QString pick = QStringLiteral("\"w\"[1 + floor(random() * cardinality(\"w\"))::int]");
    // The area code runs from 200 to 999 and the last part is padded to four digits: 217 and 42
    // give "(217) 555-0042".
    const QString phone = QStringLiteral(
        "'(' || (200 + floor(random() * 800)::int) || ') 555-' || lpad(floor(random() * "
        "10000)::int::text, 4, '0')");
    // setseed acts on its own session, so it travels in one string with the INSERT. The inner
    // query picks the words and the outer one folds them, so a column and its folded text come
    // from the same pick. The folded parts are name, memo, phone digits and fax digits, joined by
    // character 31; this order differs from the column order and must match PgFind::foldedText.
    // About three cards in ten get a fax number.
    const QString fill = QStringLiteral(
        "SELECT setseed(0.15);"
        "INSERT INTO \"Skiptracing\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\","
        "\"trovask_fold\",\"trovask_fold_of\")"
        " SELECT \"n\", \"p\", \"f\", \"m\", '12/14/2026', \"t\","
        " \"trovask_fold_sum\"(\"n\", \"p\", \"f\", \"m\", \"t\") FROM"
        " (SELECT *, lower(\"n\") || chr(31) || lower(\"m\") || chr(31)"
        " || regexp_replace(\"p\", '\\D', '', 'g') || chr(31) || regexp_replace(\"f\", '\\D', '',"
        " 'g') AS \"t\" FROM (SELECT %1 || ' ' || %1 AS \"n\", %2 AS \"p\","
        " CASE WHEN random() < 0.3 THEN %2 ELSE '' END AS \"f\","
        " %1 || ' ' || %1 || ' ' || %1 || ' ' || %1 || ' ' || %1 || ' ' || %1 AS \"m\""
        " FROM generate_series(1, %3), (SELECT ARRAY[%4] AS \"w\") AS \"words\") AS \"c\")"
        " AS \"folded\"")
                             .arg(pick, phone)
                             .arg(cards)
                             .arg(quoted.join(QLatin1Char(',')));
    QElapsedTimer clock;
    clock.start();
    // VACUUM cannot run inside a transaction block, and several statements sent in one string form
    // one, so it gets a call of its own. ANALYZE gives the planner its statistics before anything
    // is timed.
    if (!server.superuserExec(fill, why)
        || !server.superuserExec(QStringLiteral("VACUUM ANALYZE \"Skiptracing\""), why))
        return false;
    out << QStringLiteral("find: Skiptracing filled with %1 cards of random words, index kept, in"
                          " %2 s\n")
               .arg(cards)
               .arg(msSince(clock) / 1000, 0, 'f', 1);

    auto backend = ServerCardFile::makeBackend();
    // These calls answer with something true on failure, as do search.step and jump.find below.
    if (backend->open(QStringLiteral("conninfo:") + server.conninfo())
        || backend->selectTable(CardTable::Skiptracing)) {
        *why = QStringLiteral("the store cannot open the table: %1").arg(backend->errorDetail());
        return false;
    }
    // The server's spelling of the folded text is the program's.
    QRandomGenerator random(15);
    {
        // Used for its bare connection, since keys() would return numbers from one column and this
        // check needs five columns of text.
        Floor check(server.conninfo());
        // SYSTEM sampling picks whole pages, about one in a hundred, so the check need not read
        // the full table; the LIMIT caps it at 2000 cards.
        PGresult *sample = PQexec(check.conn,
            "SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"trovask_fold\" FROM \"Skiptracing\""
            " TABLESAMPLE SYSTEM (1) LIMIT 2000");
        for (int row = 0; row < PQntuples(sample); ++row) {
            CardFields fields;
            for (int field = 0; field < 4; ++field) // Name, Phone, Fax, Memo
                fields[size_t(field)] = QString::fromUtf8(PQgetvalue(sample, row, field));
            // Column 4 is the text the server spelled. If the two spellings differed, the search
            // and the floor would not be looking through the text the program writes.
            if (PgFind::foldedText(fields) != QString::fromUtf8(PQgetvalue(sample, row, 4))) {
                *why = QStringLiteral("the filled folded text is not the program's");
                PQclear(sample);
                return false;
            }
        }
        PQclear(sample);
    }

    // Words a user types: words of the cards, as typed, and the digits of phone numbers.
    QStringList words;
    while (words.size() < Words - RareWords)
        words << wordList().at(random.bounded(int(wordList().size())));
    {
        // The inner block closes this connection before the timing starts.
        Floor phones(server.conninfo());
        for (int n = 0; n < RareWords; ++n) {
            const QVector<qint64> key = phones.keys(
                "SELECT regexp_replace(\"Phone\", '\\D', '', 'g')::bigint FROM \"Skiptracing\""
                " WHERE \"trovask_key\"=$1::bigint",
                { QByteArray::number(random.bounded(cards) + 1) });
            // The last seven digits of "(217) 555-0042" are 5550042. The 555 is common to the
            // generated numbers, so the last four digits do the selecting: with 100000 cards,
            // about ten match by phone and three by fax.
            words << QString::number(key.value(0)).right(7);
        }
    }
    Floor floor(server.conninfo());
    CardSearch search(backend.get());
    std::vector<double> ours, floors;
    for (const QString &typed : std::as_const(words)) {
        // The clock covers starting the search and stepping it until 50 matches are there or the
        // search is done, which is what a user waits for after a keystroke.
        clock.start();
        search.start(typed);
        while (!search.isDone() && search.matches().size() < FirstResults)
            if (search.step(CardsPerStep)) {
                *why = QStringLiteral("a search failed: %1").arg(backend->errorDetail());
                return false;
            }
        ours.push_back(msSince(clock));
        // The floor gets the word as the program folds it, worked out while no clock is being
        // read.
        const QString folded = CardQuery(typed).words().value(0).folded;
        clock.start();
        // Fetches the card's other columns too, though the keys alone are kept, so that the floor
        // also carries the cards' text. The order by key makes the two lists comparable.
        const QVector<qint64> bare = floor.keys(
            "SELECT \"trovask_key\",\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM"
            " \"Skiptracing\" WHERE \"trovask_fold\" LIKE $1 ORDER BY \"trovask_key\" LIMIT 50",
            { likePart(folded, false) });
        floors.push_back(msSince(clock));
        QVector<qint64> first;
        // The last step may take the matches past 50, so the list is cut before it is compared.
        for (int n = 0; n < std::min<int>(FirstResults, int(search.matches().size())); ++n)
            first << search.matches().at(n).key;
        // Compares length and order as well as the keys, so the search has to deliver its matches
        // in key order.
        if (first != bare) {
            *why = QStringLiteral("\"%1\": the first results differ from the floor's").arg(typed);
            return false;
        }
    }
    line(out,
        QStringLiteral("find: first 50 results after the last keystroke, median of %1 words%2")
            .arg(Words)
            .arg(at),
        median(ours), median(floors), QStringLiteral("<= 50 ms"));
    line(out,
        QStringLiteral("find: first 50 results after the last keystroke, 95th percentile%1")
            .arg(at),
        percentile(ours, 0.95), percentile(floors, 0.95), QStringLiteral("<= 50 ms"));

    // The grid's jump: a prefix of a name from a random card on.
    NameJump jump(backend.get());
    std::vector<double> jumpOurs, jumpFloor;
    for (int n = 0; n < Jumps; ++n) {
        // The upper bound of bounded is exclusive, so the prefix has one to three letters: "P",
        // "Pe" or "Pek" from "Pekin".
        const QString prefix
            = wordList().at(random.bounded(int(wordList().size()))).left(random.bounded(1, 4));
        // A position counted from 0, where keys count from 1: start 99 becomes key 100 in the
        // floor's statement.
        const qint64 start = random.bounded(backend->count());
        clock.start();
        qint64 position = -1;
        if (jump.find(prefix, start, &position)) {
            *why = QStringLiteral("a jump failed: %1").arg(backend->errorDetail());
            return false;
        }
        jumpOurs.push_back(msSince(clock));
        clock.start();
        // The keys of the bench's cards run from 1 without gaps: position + 1.
        QVector<qint64> bare
            = floor.keys("SELECT \"trovask_key\" FROM \"Skiptracing\" WHERE \"trovask_fold_name\" "
                         "LIKE $1 AND \"trovask_key\">=$2::bigint ORDER BY \"trovask_key\""
                         " LIMIT 1",
                { likePart(prefix.toLower(), true), QByteArray::number(start + 1) });
        // Nothing at or after the start, so the floor goes round to the top of the table, as the
        // jump is expected to. This second statement falls inside the floor's time.
        if (bare.isEmpty())
            bare = floor.keys("SELECT \"trovask_key\" FROM \"Skiptracing\" WHERE"
                              " \"trovask_fold_name\" LIKE $1"
                              " ORDER BY \"trovask_key\" LIMIT 1",
                { likePart(prefix.toLower(), true) });
        jumpFloor.push_back(msSince(clock));
        // A position of 120 stands for key 121. When neither side finds a card, a position still
        // at -1 gives 0, which equals the default for an empty list, so two misses agree.
        if (bare.value(0, 0) != position + 1) {
            *why = QStringLiteral("\"%1\" from %2: the jump went to %3, the floor to key %4")
                       .arg(prefix)
                       .arg(start)
                       .arg(position)
                       .arg(bare.value(0, 0));
            return false;
        }
    }
    line(out, QStringLiteral("find: grid prefix jump, median%1").arg(at), median(jumpOurs),
        median(jumpFloor), QStringLiteral("<= 20 ms"));
    line(out, QStringLiteral("find: grid prefix jump, 95th percentile%1").arg(at),
        percentile(jumpOurs, 0.95), percentile(jumpFloor, 0.95), QStringLiteral("<= 20 ms"));

    // The index beside the text it indexes.
    const QString sizes = server.value(QStringLiteral(
        "SELECT pg_relation_size('\"trovask_Skiptracing_fold\"') || ' ' ||"
        " pg_relation_size('\"trovask_Skiptracing_fold_name\"') || ' ' ||"
        " pg_relation_size('\"trovask_Skiptracing_unfolded\"') || ' ' ||"
        " (SELECT sum(octet_length(\"trovask_fold\")) FROM \"Skiptracing\") || ' ' ||"
        " (SELECT sum(octet_length(coalesce(\"Name\",'')) + octet_length(coalesce(\"Memo\",''))"
        " + octet_length(coalesce(\"Phone\",'')) + octet_length(coalesce(\"Fax\",'')))"
        " FROM \"Skiptracing\")"));
    // The numbers come in the query's order: three index sizes, then the bytes of folded text,
    // then the bytes of card text.
    const QStringList parts = sizes.split(QLatin1Char(' '));
    // The parameter hides the outer `at`, the caption suffix. A missing part reads as 0; 5242880
    // bytes give 5.0.
    const auto mib = [&](int at) { return parts.value(at).toDouble() / 1048576.0; };
    out << QStringLiteral("find: trigram index %1 MiB, name-head index %2 MiB, unfolded-rows index"
                          " %3 MiB; folded text %4 MiB beside %5 MiB of card text%6\n")
               .arg(mib(0), 0, 'f', 1)
               .arg(mib(1), 0, 'f', 1)
               .arg(mib(2), 0, 'f', 2)
               .arg(mib(3), 0, 'f', 1)
               .arg(mib(4), 0, 'f', 1)
               .arg(at);
    out.flush();
    return true;
}
