#include "PgFind.h"

#include "PgCardFile.h"
#include "PgStatements.h"
#include "TextFold.h"

#include <QElapsedTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <limits>

namespace {

constexpr char KeyColumn[] = "\"trovask_key\"";

// The head of the folded name that the jump's b-tree holds.
QString nameHead(const QString &column)
{
    return QStringLiteral("pg_catalog.left(pg_catalog.split_part(%1, pg_catalog.chr(31), 1), %2)")
        .arg(column)
        .arg(PgFind::HeadLength);
}

// A part of the text as a LIKE pattern: the signs LIKE reads (% _ and its escape, the
// backslash) escaped, cut to `most` characters (never inside a surrogate pair).
QByteArray pattern(QString text, int most, bool prefix)
{
    if (text.size() > most)
        text.truncate(text.at(most - 1).isHighSurrogate() ? most - 1 : most);
    QString escaped;
    escaped.reserve(text.size() + 2);
    if (!prefix)
        escaped += QLatin1Char('%');
    for (const QChar c : std::as_const(text)) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped += QLatin1Char('%');
    return escaped.toUtf8();
}

// The words the server narrows by: the longest few, each with its digits apart when they
// are not the word itself.
std::vector<CardSignature::Filter::Word> serverWords(const CardSignature::Filter &filter)
{
    std::vector<CardSignature::Filter::Word> words = filter.words();
    std::stable_sort(words.begin(), words.end(),
        [](const auto &a, const auto &b) { return a.text.size() > b.text.size(); });
    if (words.size() > size_t(PgFind::MostWords))
        words.resize(PgFind::MostWords);
    for (auto &word : words) {
        if (word.digits == word.text)
            word.digits.clear();
    }
    return words;
}

} // namespace

namespace PgFind {

QStringList setupSql(const QString &schema, const QString &trgmSchema)
{
    QStringList sql;
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const auto table = CardTable(index);
        const QString name
            = schema + QLatin1Char('.') + CardSchema::quoted(CardSchema::tableName(table));
        const auto object = [&](const char *kind) {
            return CardSchema::quoted(CardSchema::triggerName(table, kind));
        };
        sql << QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 text,"
                              " ADD COLUMN IF NOT EXISTS %3 uuid")
                   .arg(name, QLatin1String(FoldColumn), QLatin1String(FoldOfColumn));
        // The folded name's head beside the key in the jump's b-tree, so that the cards of a key
        // range whose names start with a prefix are found in the index alone.
        sql << QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 text GENERATED ALWAYS"
                              " AS (%3) STORED")
                   .arg(name, QLatin1String(FoldNameColumn), nameHead(QLatin1String(FoldColumn)));
        sql << QStringLiteral("CREATE OR REPLACE TRIGGER %1 BEFORE INSERT OR UPDATE ON %2"
                              " FOR EACH ROW EXECUTE FUNCTION %3.\"trovask_fold_check\"()")
                   .arg(object("fold"), name, schema);
        sql << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 USING gin (%3 %4.gin_trgm_ops)")
                   .arg(object("fold"), name, QLatin1String(FoldColumn), trgmSchema);
        sql << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3 text_pattern_ops, %4)")
                   .arg(object("fold_name"), name, QLatin1String(FoldNameColumn),
                       QLatin1String(KeyColumn));
        sql << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3) WHERE %4 IS NULL")
                   .arg(object("unfolded"), name, QLatin1String(KeyColumn),
                       QLatin1String(FoldColumn));
    }
    return sql;
}

QByteArray columnsSql()
{
    QStringList tables;
    for (const QString &table : CardSchema::tableNames())
        tables << QStringLiteral("to_regclass('%1')").arg(CardSchema::quoted(table));
    return QStringLiteral("SELECT \"c\".\"relname\", \"a\".\"attname\" FROM"
                          " pg_catalog.pg_attribute AS \"a\" JOIN"
                          " pg_catalog.pg_class AS \"c\" ON \"c\".\"oid\" = \"a\".\"attrelid\""
                          " WHERE \"a\".\"attname\" IN ('trovask_fold_of', 'trovask_token') AND NOT"
                          " \"a\".\"attisdropped\" AND \"c\".\"oid\" IN (%1)")
        .arg(tables.join(QLatin1Char(',')))
        .toUtf8();
}

QString foldedText(const CardFields &fields)
{
    const QChar separator(FieldSeparator);
    return TextFold::fold(fields[CardSchema::Name]) + separator
        + TextFold::fold(fields[CardSchema::Memo]) + separator
        + TextFold::digits(fields[CardSchema::Phone]) + separator
        + TextFold::digits(fields[CardSchema::Fax]);
}

QString insertColumns()
{
    return QStringLiteral(",%1,%2").arg(QLatin1String(FoldColumn), QLatin1String(FoldOfColumn));
}

QString insertValues()
{
    return QStringLiteral(",$6,\"trovask_fold_sum\"($1,$2,$3,$4,$6)");
}

QString updateSets()
{
    return QStringLiteral("%1=$8,%2=\"trovask_fold_sum\"($1,$2,$3,$4,$8)")
        .arg(QLatin1String(FoldColumn), QLatin1String(FoldOfColumn));
}

} // namespace PgFind

namespace {

// The step's statement: the cards with keys in [$1, $2) that may match, in key order, at
// most $4 of them, each with its position (the cards before its block by the block counts of
// table $3, and those before it in its block); then the position of key $2 and the largest
// key. One row at least, the card columns null when none is found. The words' patterns are
// $5 on, one per word and one more for a word's digits.
QByteArray stepSql(CardTable table, bool folding, const CardSignature::Filter &filter,
    const std::vector<CardSignature::Filter::Word> &words)
{
    const QString name = CardSchema::quoted(CardSchema::tableName(table));
    const QString key = QLatin1String(KeyColumn);
    const QString fold = QLatin1String(PgFind::FoldColumn);
    QString condition = QStringLiteral("true");
    if (folding && filter.isNamePrefix()) {
        condition = QStringLiteral("%1 IS NULL OR %2 LIKE $5")
                        .arg(fold, QLatin1String(PgFind::FoldNameColumn));
    } else if (folding && !words.empty()) {
        QStringList all;
        int parameter = 5;
        for (const auto &word : words) {
            QString one = QStringLiteral("%1 LIKE $%2").arg(fold).arg(parameter++);
            if (!word.digits.isEmpty())
                one = QStringLiteral("(%1 OR %2 LIKE $%3)").arg(one, fold).arg(parameter++);
            all << one;
        }
        condition
            = QStringLiteral("%1 IS NULL OR (%2)").arg(fold, all.join(QLatin1String(" AND ")));
    }
    const QString shift = PgStatements::blockShift();
    const QString positionOf
        = QStringLiteral("(SELECT count(*) FROM %1 AS \"t\" WHERE \"t\".%2 >= ((%3) >> %4) << %4"
                         " AND \"t\".%2 < (%3))");
    return QStringLiteral(
        "WITH \"b\" AS (SELECT \"blk\", sum(\"n\") OVER (ORDER BY \"blk\") - \"n\" AS \"before\""
        " FROM \"trovask_blocks\" WHERE \"tbl\" = $3::text),"
        " \"c\" AS (SELECT %1, %2, \"trovask_version\" FROM %3 WHERE %1 >= $1::bigint"
        " AND %1 < $2::bigint AND (%4) ORDER BY %1 LIMIT $4::bigint)"
        " SELECT \"c\".%1, %2, \"c\".\"trovask_version\","
        " coalesce(\"b\".\"before\", 0) + %5,"
        " (SELECT coalesce(sum(\"n\"), 0) FROM \"trovask_blocks\" WHERE \"tbl\" = $3::text"
        " AND \"blk\" < ($2::bigint >> %7)) + %6,"
        " (SELECT coalesce(max(%1), 0) FROM %3)"
        " FROM (VALUES (1)) AS \"one\"(\"x\") LEFT JOIN (\"c\" LEFT JOIN \"b\""
        " ON \"b\".\"blk\" = \"c\".%1 >> %7) ON true ORDER BY \"c\".%1")
        .arg(key, CardSchema::fieldList(), name, condition,
            positionOf.arg(name, key, QStringLiteral("\"c\".") + key, shift),
            positionOf.arg(name, key, QStringLiteral("$2::bigint"), shift), shift)
        .toUtf8();
}

qint64 numberAt(const pg_result *result, int row, int column)
{
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

} // namespace

StoreError::Error PgFinder::step(PgCardFile *file, const CardSignature::Filter &filter, qint64 from,
    int cards, QVector<FoundCard> *found, qint64 *next)
{
    using Error = StoreError::Error;
    *next = from = std::max<qint64>(from, 0);
    if (!file->hasTable())
        return StoreError::ErrNotOpen;
    if (from >= file->count() || cards <= 0)
        return StoreError::ErrNone;

    // Where the walk goes on: the key after the last range, or the key of the card at `from`.
    CardKey fromKey = 0;
    if (from == m_nextPosition) {
        fromKey = m_nextKey;
    } else {
        // A new walk: its words may cost the server quite differently.
        m_span = FirstSpan;
        m_fixedMs = -1;
    }
    if (from != m_nextPosition && from > 0) {
        CardRecord record;
        if (const Error error = file->readAt(from, &record))
            return error;
        fromKey = record.key;
    }
    const bool folding = file->tableFolds();
    const auto words = serverWords(filter);
    // A step sends each card it finds whole: the program compares them all. Without words
    // to narrow by, every card in the range is one.
    const bool narrowed = folding && (filter.isNamePrefix() || !words.empty());
    const qint64 span = narrowed ? m_span : std::min<qint64>(m_span, Limit);
    const CardKey endKey = fromKey > std::numeric_limits<CardKey>::max() - span
        ? std::numeric_limits<CardKey>::max()
        : fromKey + span;

    QVector<QByteArray> values { QByteArray::number(fromKey), QByteArray::number(endKey),
        CardSchema::tableName(file->table()).toUtf8(), QByteArray::number(Limit) };
    if (folding && filter.isNamePrefix()) {
        values << pattern(filter.prefix(), PgFind::HeadLength, true);
    } else if (folding) {
        for (const auto &word : words) {
            values << pattern(word.text, PgFind::WordLength, false);
            if (!word.digits.isEmpty())
                values << pattern(word.digits, PgFind::WordLength, false);
        }
    }
    QElapsedTimer clock;
    clock.start();
    Error error = StoreError::ErrNone;
    pg_result *result
        = file->runSearch(stepSql(file->table(), folding, filter, words), values, &error);
    if (error)
        return error;
    const double took = double(clock.nsecsElapsed()) / 1e6;

    const int rows = PQntuples(result);
    const int fieldsAt = 1;
    const int positionAt = CardSchema::FieldCount + 2;
    int got = 0;
    CardKey lastKey = 0;
    qint64 lastPosition = from;
    for (int row = 0; row < rows; ++row) {
        if (PQgetisnull(result, row, 0))
            continue;
        FoundCard card;
        card.record.key = lastKey = numberAt(result, row, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            card.record.fields[size_t(field)]
                = QString::fromUtf8(PQgetvalue(result, row, fieldsAt + field),
                    PQgetlength(result, row, fieldsAt + field));
        card.record.version = numberAt(result, row, CardSchema::FieldCount + 1);
        card.position = lastPosition = numberAt(result, row, positionAt);
        found->append(card);
        ++got;
    }
    const qint64 endPosition = rows > 0 ? numberAt(result, 0, positionAt + 1) : from + 1;
    const CardKey largest = rows > 0 ? numberAt(result, 0, positionAt + 2) : 0;
    PQclear(result);

    if (got == Limit) {
        // More may match in the range: the next step goes on after the last card found.
        *next = lastPosition + 1;
        m_nextKey = lastKey + 1;
    } else {
        *next = endKey > largest ? file->count() : endPosition;
        m_nextKey = endKey;
    }
    // Another user's writes may have moved the cards since the walk began: it goes on all the
    // same.
    *next = std::max(*next, from + 1);
    m_nextPosition = *next;
    // The next range: as many keys as fit in a step of about StepMs, by what this walk's steps
    // took so far. A step costs a part that does not grow with the range (the round trip, and
    // the trigram index's lists for the words, read whole whatever the range) and a part that
    // does (the cards walked when the server goes by key). A step that reached the limit tells
    // nothing about its range.
    if (got < Limit) {
        m_fixedMs = m_fixedMs < 0 ? took : std::min(m_fixedMs, took);
        const double perKey = std::max(took - m_fixedMs, 0.0) / double(span);
        const double budget = std::max(StepMs, 2 * m_fixedMs) - m_fixedMs;
        const double wanted = perKey > 0 ? budget / perKey : double(MostSpan);
        m_span = qint64(std::clamp(wanted, double(span) / 4, double(span) * 4));
        m_span = std::clamp(m_span, LeastSpan, MostSpan);
    }
    return StoreError::ErrNone;
}
