#include "PgCardFile.h"

#include "ServerCardFile.h"

#include <QFile>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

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
    return textOfUtf8(
        QByteArrayView(PQgetvalue(result, row, column), PQgetlength(result, row, column)));
}

qint64 numberOf(const pg_result *result, int row, int column)
{
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

} // namespace

PgCardFile::~PgCardFile()
{
    close();
}

StoreError::Error PgCardFile::open(const QString &location)
{
    close();
    m_connection.clearDetail();
    static const QString direct = QStringLiteral("conninfo:");
    QString conninfo;
    QString detail;
    const Error read = location.startsWith(direct)
        ? ServerCardFile::checkConnectionString(location.mid(direct.size()), &conninfo, &detail)
        : ServerCardFile::readServerFile(location, &conninfo, &detail);
    if (read) {
        m_connection.setDetail(detail);
        return read;
    }
    // Last in the session's settings, whether this login may have the totals checked.
    m_connection.setSession(
        "SELECT coalesce(pg_catalog.has_function_privilege(pg_catalog."
        "to_regprocedure('\"trovask_recount\"(text,boolean)'), 'EXECUTE'), false)",
        [this](const pg_result *answer) { return connected(answer); });
    return m_connection.open(conninfo);
}

StoreError::Error PgCardFile::connected(const pg_result *answer)
{
    m_canRecount = QByteArray(PQgetvalue(answer, 0, 0)) == "t";
    // Which tables carry the folded text for finding; writes fill it where they do.
    PgResult folding(m_connection.exec(PgFind::columnsSql()));
    if (PQresultStatus(folding.get()) != PGRES_TUPLES_OK)
        return m_connection.failure(folding.get());
    m_folding = {};
    m_tokens = {};
    for (int row = 0; row < PQntuples(folding.get()); ++row) {
        CardTable table;
        if (CardSchema::tableNamed(textOf(folding.get(), row, 0), &table))
            (textOf(folding.get(), row, 1) == QLatin1String("trovask_token")
                    ? m_tokens
                    : m_folding)[size_t(table)]
                = true;
    }
    m_finder.forget();
    return ErrNone;
}

void PgCardFile::close()
{
    m_batch.cancel();
    m_snapshot = false;
    m_connection.close();
    m_hasTable = false;
    m_count = 0;
    m_anchorPosition = -1;
    m_positions.forget();
}

pg_result *PgCardFile::run(Sql which, const QVector<QByteArray> &values, Error *error, Way way)
{
    m_justStoredKey = 0;
    const CardTable table = m_table;
    const bool folding = m_folding[size_t(table)];
    return m_connection.runPrepared(
        PgStatements::name(which, table), [&] { return PgStatements::text(which, table, folding); },
        values, error, way);
}

pg_result *PgCardFile::runSearch(
    const QByteArray &sql, const QVector<QByteArray> &values, Error *error)
{
    m_connection.clearDetail();
    m_justStoredKey = 0;
    return m_connection.runPlanned(sql, values, error);
}

StoreError::Error PgCardFile::findStep(const CardSignature::Filter &filter, qint64 from, int cards,
    QVector<FoundCard> *found, qint64 *next)
{
    m_connection.clearDetail();
    return m_finder.step(this, filter, from, cards, found, next);
}

StoreError::Error PgCardFile::selectTable(CardTable table)
{
    m_connection.clearDetail();
    // The batch's cards go to the table it began on.
    if (m_batch.isOpen())
        return ErrInUse;
    m_hasTable = false;
    m_anchorPosition = -1;
    m_finder.forget();
    m_positions.forget();
    m_table = table;
    m_recounted = false;
    m_totalsChecked = false;
    // The total every position comes from is checked against the block counts at once (one
    // more small read in the same look); the first and last blocks against the keys there
    // before the block counts are first used (loadBlocks): in a fresh session that check's
    // first run costs more than showing the first card.
    if (const Error error = checkTotals(PgStatements::TotalSummed))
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
        PgResult total(run(m_canRecount ? check : PgStatements::Total, { table }, &error));
        if (error)
            return error;
        takeTotal(PQgetvalue(total.get(), 0, 0));
        right = !m_canRecount || QByteArray(PQgetvalue(total.get(), 0, 1)) != "f";
    }
    // A reading's transaction writes nothing: counted afresh once it is over.
    if (right || m_snapshot)
        return ErrNone;
    {
        PgResult checked(run(PgStatements::Recount, { table, sure ? "true" : "false" }, &error));
        if (error)
            return error;
        m_totalsChecked = true; // the function checks them all before it counts
        if (QByteArray(PQgetvalue(checked.get(), 0, 0)) == "t") {
            m_recounted = true;
            m_positions.forget();
            m_anchorPosition = -1;
        }
    }
    PgResult total(run(PgStatements::Total, { table }, &error));
    if (error)
        return error;
    takeTotal(PQgetvalue(total.get(), 0, 0));
    return ErrNone;
}

StoreError::Error PgCardFile::recount()
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    Error error = ErrNone;
    PgResult total(run(PgStatements::Total, { CardSchema::tableName(m_table).toUtf8() }, &error));
    if (error)
        return error;
    takeTotal(PQgetvalue(total.get(), 0, 0));
    return ErrNone;
}

void PgCardFile::forgetPlaces()
{
    m_positions.forget();
    m_anchorPosition = -1;
    m_stamp = m_countStamp = Unverified;
    m_justStoredKey = 0;
    m_finder.forget();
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
    PgResult result(which == PgStatements::ByKey
            ? run(PgStatements::ByKey, { number(from), table }, &error)
            : offset == 0
            ? run(which == PgStatements::ReadForward ? PgStatements::Next : PgStatements::Previous,
                { number(from), table }, &error)
            : run(which, { number(from), number(offset), table }, &error));
    if (error)
        return error;
    *found = takeRecord(result.get(), record);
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
        if (const Error error = checkTotals(PgStatements::TotalChecked))
            return error;
    }
    Error error = ErrNone;
    PgResult result(run(PgStatements::Blocks, { CardSchema::tableName(m_table).toUtf8() }, &error));
    if (error)
        return error;
    QVector<PositionIndex::Block> blocks(PQntuples(result.get()));
    for (int block = 0; block < blocks.size(); ++block)
        blocks[block] = { numberOf(result.get(), block, 0), numberOf(result.get(), block, 1) };
    // A table without blocks has no stamp to read with them: it is read afresh each time.
    m_positions.load(
        blocks, blocks.isEmpty() ? QByteArray() : QByteArray(PQgetvalue(result.get(), 0, 2)));
    m_stamp = m_positions.stamp();
    return ErrNone;
}

StoreError::Error PgCardFile::readAt(qint64 position, CardRecord *record)
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (position < 0)
        return ErrNoCurrentRecord;
    // From the nearest known place: the first card, the last, or the card last read. Counting
    // from the last card or the card last read is right only while no card was added or
    // removed since they were read, which the read's stamp tells.
    Sql which = PgStatements::ReadForward;
    CardKey from = BeforeFirst;
    qint64 offset = position;
    const QByteArray *knownAt = nullptr; // the stamp the place was known at
    if (m_count - 1 - position < offset) {
        which = PgStatements::ReadBack;
        from = AfterLast;
        offset = qMax<qint64>(0, m_count - 1 - position);
        knownAt = &m_countStamp;
    }
    if (m_anchorPosition >= 0) {
        const qint64 distance = qAbs(position - m_anchorPosition);
        if (distance < offset) {
            // Counted from the key of the card last read (which itself is read again by its
            // key): the next card is the first one after that key.
            which
                = position >= m_anchorPosition ? PgStatements::ReadForward : PgStatements::ReadBack;
            from = position == m_anchorPosition ? m_anchorKey - 1 : m_anchorKey;
            offset = qMax<qint64>(0, distance - 1);
            knownAt = &m_anchorStamp;
        }
    }
    // By the block counts when they hold and are nearer: a full block gives the card's key.
    Sql byBlocks = PgStatements::ReadForward;
    CardKey blockFrom = 0;
    qint64 blockOffset = 0;
    if (blocksHold() && m_positions.locate(position, &byBlocks, &blockFrom, &blockOffset)
        && (byBlocks == PgStatements::ByKey || blockOffset < offset)) {
        which = byBlocks;
        from = blockFrom;
        offset = blockOffset;
        knownAt = &m_positions.stamp();
    }
    bool found = false;
    bool placed = offset <= NearCards;
    if (placed) {
        const QByteArray known = knownAt ? *knownAt : QByteArray();
        if (const Error error = readFrom(which, from, offset, record, &found))
            return error;
        // A card read by its key that is not there was removed since the counts were read.
        placed = (!knownAt || m_stamp == known) && (found || which != PgStatements::ByKey);
        if (!placed)
            m_positions.forget();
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
            if (!blocksHold()
                || (!loaded && !m_positions.locate(position, &which, &from, &offset))) {
                if (const Error error = loadBlocks())
                    return error;
                loaded = true;
            }
            which = PgStatements::ReadForward;
            found = false;
            if (!m_positions.locate(position, &which, &from, &offset))
                break;
            if (const Error error = readFrom(which, from, offset, record, &found))
                return error;
            missing = missing || (blocksHold() && !found);
            if (blocksHold() && (found || which != PgStatements::ByKey))
                break;
            m_positions.forget();
        }
        if (!found)
            which = PgStatements::ReadForward; // past the last card
        // Counted afresh, once, and read again.
        if (!found && missing && position < m_count && m_canRecount && !m_recounted) {
            m_recounted = true;
            if (const Error error = checkTotals(PgStatements::Total, true))
                return error;
            return readAt(position, record);
        }
    }
    qint64 at = position;
    if (!found) {
        // Other users removed cards meanwhile: past the end is the last card, before the
        // start the first.
        const bool pastEnd = which == PgStatements::ReadForward;
        if (const Error error
            = readFrom(pastEnd ? PgStatements::ReadBack : PgStatements::ReadForward,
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
    m_connection.clearDetail();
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
        PgResult result(run(PgStatements::CountFromKey, { number(key), table }, &error));
        if (error)
            return error;
        takeTotal(PQgetvalue(result.get(), 0, 0));
        const qint64 fromKey = numberOf(result.get(), 0, 1);
        if (!m_totalMissing && fromKey <= NearCards) {
            *position = qBound<qint64>(0, m_count - fromKey, qMax<qint64>(0, m_count - 1));
            return ErrNone;
        }
    }
    qint64 before = 0;
    qint64 within = 0;
    for (int tries = 0; tries < 3; ++tries) {
        if (!blocksHold()) {
            if (const Error error = loadBlocks())
                return error;
        }
        before = m_positions.before(key);
        Error error = ErrNone;
        PgResult result(run(PgStatements::CountBefore,
            { number(PgPositions::blockStart(key)), number(key), table }, &error));
        if (error)
            return error;
        takeTotal(PQgetvalue(result.get(), 0, 0));
        within = numberOf(result.get(), 0, 1);
        if (blocksHold())
            break;
    }
    *position = qBound<qint64>(0, before + within, qMax<qint64>(0, m_count - 1));
    return ErrNone;
}

StoreError::Error PgCardFile::rows(qint64 first, int count, QVector<GridRow> *rows)
{
    m_connection.clearDetail();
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
            if (!blocksHold()
                || (tries == 0 && !m_positions.locate(first, nullptr, &from, &offset))) {
                if (const Error error = loadBlocks())
                    return error;
            }
            if (!m_positions.locate(first, nullptr, &from, &offset))
                return ErrNone;
        }
        Error error = ErrNone;
        PgResult result(run(PgStatements::RowsForward,
            { number(from), number(offset), number(count), table }, &error));
        if (error)
            return error;
        const int got = PQntuples(result.get());
        rows->clear();
        rows->reserve(got);
        for (int row = 0; row < got; ++row)
            rows->append({ textOf(result.get(), row, 1), textOf(result.get(), row, 2) });
        if (got > 0)
            m_stamp = PQgetvalue(result.get(), 0, 3);
        // Counted from the card last read: right while no card was added or removed since.
        if (nearAnchor ? m_stamp == m_anchorStamp : blocksHold())
            break;
        nearAnchor = false;
    }
    return ErrNone;
}

StoreError::Error PgCardFile::insert(const CardFields &fields, CardKey *key)
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (writesHeld())
        return ErrInUse;
    return m_newCard.insert(*this, fields, key);
}

StoreError::Error PgCardFile::insertAgain(const CardFields &fields, CardKey *key)
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (writesHeld())
        return ErrInUse;
    return m_newCard.insertAgain(*this, fields, key);
}

void PgCardFile::storedOnce(CardKey key, const char *totalBefore, qint64 after)
{
    // The table as the statement saw it, with this card added: its total is one more, but
    // what its stamp will be is not known until a read brings it back.
    takeTotal(totalBefore);
    ++m_count;
    if (!m_totalMissing) {
        m_stamp = m_countStamp = Unverified;
        if (after <= NearCards) {
            m_justStoredKey = key;
            m_justStoredPosition = qBound<qint64>(0, m_count - 1 - after, m_count - 1);
        }
    }
}

void PgCardFile::committed(CardKey key, const pg_result *placed)
{
    ++m_count;
    if (PQresultStatus(placed) == PGRES_TUPLES_OK && PQntuples(placed) == 1) {
        takeTotal(PQgetvalue(placed, 0, 0));
        const qint64 fromKey = numberOf(placed, 0, 1);
        if (!m_totalMissing && fromKey <= NearCards) {
            m_justStoredKey = key;
            m_justStoredPosition = qBound<qint64>(0, m_count - fromKey, m_count - 1);
        }
    }
}

StoreError::Error PgCardFile::probe(
    Sql which, const QByteArray &value, CardRecord *stored, bool *found)
{
    Error error = ErrNone;
    PgResult result(run(which, { value }, &error));
    if (error)
        return error;
    *found = PQntuples(result.get()) == 1;
    if (*found) {
        stored->key = numberOf(result.get(), 0, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            stored->fields[size_t(field)] = textOf(result.get(), 0, field + 1);
        stored->version = numberOf(result.get(), 0, CardSchema::FieldCount + 1);
    }
    return ErrNone;
}

StoreError::Error PgCardFile::update(const CardRecord &seen, const CardFields &fields)
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (writesHeld())
        return ErrInUse;
    QVector<QByteArray> values;
    for (const QString &field : fields)
        values << field.toUtf8();
    values << number(seen.key) << number(seen.version);
    if (m_folding[size_t(m_table)])
        values << PgFind::foldedText(fields).toUtf8();
    Error error = ErrNone;
    {
        PgResult result(run(PgStatements::Update, values, &error));
        if (error)
            return error;
        if (PQntuples(result.get()) == 1) {
            m_writtenVersion = numberOf(result.get(), 0, 0);
            return ErrNone;
        }
    }
    // Not the card that was shown any more: gone, or changed. A card that holds just what is
    // being written needs nothing (an earlier attempt of this save that was cut off after it
    // reached the server, or the same text from someone else).
    CardRecord stored;
    bool found = false;
    if ((error = probe(PgStatements::Probe, number(seen.key), &stored, &found)))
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
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (writesHeld())
        return ErrInUse;
    m_finder.forget();
    Error error = ErrNone;
    {
        PgResult result(
            run(PgStatements::Delete, { number(seen.key), number(seen.version) }, &error));
        if (error)
            return error;
        if (QByteArray(PQcmdTuples(result.get())) == "1") {
            m_count = qMax<qint64>(0, m_count - 1);
            return ErrNone;
        }
    }
    // A card that is gone already is what the user asked for; one that another user changed
    // since it was shown is kept, so that nobody deletes what they have not seen.
    CardRecord stored;
    bool found = false;
    if ((error = probe(PgStatements::Probe, number(seen.key), &stored, &found)))
        return error;
    if (found)
        return ErrRecordChanged;
    m_count = qMax<qint64>(0, m_count - 1);
    return ErrNone;
}

pg_result *PgCardFile::cardsAfterKey(CardKey after, int count, Error *error)
{
    m_connection.clearDetail();
    *error = m_hasTable ? ErrNone : ErrNotOpen;
    if (*error || count <= 0)
        return nullptr;
    return run(PgStatements::CardsAfter, { number(after), number(count) }, error);
}

StoreError::Error PgCardFile::cardsAfter(CardKey after, int count, QVector<CardRecord> *cards)
{
    Error error = ErrNone;
    PgResult result(cardsAfterKey(after, count, &error));
    if (error || !result)
        return error;
    const int got = PQntuples(result.get());
    // Room for this page only when the cards are the first: a vector that pages are appended
    // to grows as vectors grow, not by each page's copy of all before it.
    if (cards->isEmpty())
        cards->reserve(got);
    for (int row = 0; row < got; ++row) {
        CardRecord &card = cards->emplace_back();
        card.key = numberOf(result.get(), row, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            card.fields[size_t(field)] = textOf(result.get(), row, field + 1);
        card.version = numberOf(result.get(), row, CardSchema::FieldCount + 1);
    }
    return ErrNone;
}

StoreError::Error PgCardFile::utf8PageAfter(CardKey after, int count, QVector<Utf8Card> *page)
{
    Error error = ErrNone;
    PgResult result(cardsAfterKey(after, count, &error));
    // The server's text is UTF-8 as it sends it: its bytes go into the room the page had.
    const int got = result ? PQntuples(result.get()) : 0;
    page->resize(got);
    for (int row = 0; row < got; ++row) {
        Utf8Card &card = (*page)[row];
        card.key = numberOf(result.get(), row, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            card.setField(field, PQgetvalue(result.get(), row, field + 1),
                PQgetlength(result.get(), row, field + 1));
    }
    return error;
}

StoreError::Error PgCardFile::beginSnapshot()
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (m_batch.isOpen())
        return ErrInUse;
    if (m_snapshot)
        return ErrNone;
    if (const Error error = m_connection.ensure())
        return error;
    // Within a transaction of the caller's (the tools' copy), that one is the moment.
    if (m_connection.inTransaction())
        return ErrNone;
    // The moment is the first statement's, not the BEGIN's: taken at once, in the same round
    // trip.
    if (const Error error = m_connection.execute(
            QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SELECT 1"))) {
        if (m_connection.stands() && m_connection.inTransaction()) {
            const QString reason = m_connection.detail();
            m_connection.execute(QStringLiteral("ROLLBACK"));
            m_connection.setDetail(reason);
        }
        return error;
    }
    m_snapshot = true;
    m_connection.keepTransaction(true);
    return ErrNone;
}

void PgCardFile::endSnapshot()
{
    if (!m_snapshot)
        return;
    m_snapshot = false;
    m_connection.keepTransaction(false);
    // Lost meanwhile: the server ended it, and nothing is to be made again for it. One that a
    // failed read left aborted ends too (its COMMIT rolls it back).
    if (!m_connection.stands() || !m_connection.inTransaction())
        return;
    const QString reason = m_connection.detail();
    m_connection.execute(QStringLiteral("COMMIT"));
    m_connection.setDetail(reason);
}

StoreError::Error PgCardFile::beginBatch()
{
    m_connection.clearDetail();
    if (!m_hasTable)
        return ErrNotOpen;
    if (m_snapshot)
        return ErrInUse;
    m_countBeforeBatch = m_count;
    return m_batch.begin(*this);
}

StoreError::Error PgCardFile::addBatch(const QVector<CardFields> &cards)
{
    m_connection.clearDetail();
    if (!m_batch.isOpen())
        return ErrNotOpen;
    const Error error = m_batch.add(*this, cards);
    // Reads in between may have counted the cards added so far.
    if (error) {
        forgetPlaces();
        m_count = m_countBeforeBatch;
    }
    return error;
}

StoreError::Error PgCardFile::commitBatch(CardKey *first)
{
    m_connection.clearDetail();
    *first = 0;
    if (!m_batch.isOpen())
        return ErrNotOpen;
    qint64 added = 0;
    const Error error = m_batch.commit(*this, first, &added);
    forgetPlaces();
    // Other users' cards added meanwhile are counted by the next read (or recount()).
    m_count = m_countBeforeBatch + (error ? 0 : added);
    return error;
}

void PgCardFile::cancelBatch()
{
    if (!m_batch.isOpen())
        return;
    m_batch.cancel();
    forgetPlaces();
    m_count = m_countBeforeBatch;
}
