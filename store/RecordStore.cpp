#include "RecordStore.h"

#include "MessageTexts.h"
#include "TextFold.h"

#include <QRegularExpression>

#include <algorithm>

RecordStore::RecordStore(std::unique_ptr<CardBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{ }

RecordStore::~RecordStore() = default;

const QStringList &RecordStore::tableNames()
{
    return CardSchema::tableNames();
}

const QStringList &RecordStore::fieldNames()
{
    return CardSchema::fieldNames();
}

bool RecordStore::useBackend(std::unique_ptr<CardBackend> backend, const QString &location)
{
    if (m_backend->isOpen())
        return false;
    m_backend = std::move(backend);
    // The search and the grid's jump go to the new storage, not the one just let go.
    m_search = CardSearch(m_backend.get());
    m_nameJump = NameJump(m_backend.get());
    m_serverFile = location;
    return true;
}

bool RecordStore::isOpen() const
{
    return m_backend->isOpen();
}

bool RecordStore::fail(int number)
{
    m_lastError = number;
    // Only the storage's own failures have a reason beside the number.
    m_lastReason = number == ErrNotOpen || number == ErrNoCurrentRecord ? QString()
                                                                        : m_backend->errorDetail();
    return false;
}

QString RecordStore::lastErrorMessage() const
{
    const QString text = errorText(m_lastError);
    if (m_lastReason.isEmpty())
        return text;
    return MessageTexts::text(MessageTexts::WithReason).arg(text, m_lastReason);
}

void RecordStore::raise(int number)
{
    int response = 1;
    emit error(Error(number), &response);
}

void RecordStore::clearBuffer()
{
    for (QString &text : m_buffer)
        text.clear();
    m_changed = false;
}

void RecordStore::setField(Field field, const QString &text)
{
    if (m_buffer[field] == text)
        return;
    m_buffer[field] = text;
    m_changed = true;
}

bool RecordStore::openFile()
{
    if (m_openingCheck) {
        QString reason;
        if (const int refused = m_openingCheck(&reason)) {
            m_lastError = refused;
            m_lastReason = reason;
            return false;
        }
    }
    if (usesServer()) {
        if (const int error = m_backend->open(m_serverFile))
            return fail(error);
        return true;
    }
    int error = m_backend->open(m_databaseName);
    if (error == ErrAccessFile && m_legacyConverter) {
        int refused = ErrAccessFile;
        if (m_legacyConverter(m_databaseName, &refused))
            error = m_backend->open(m_databaseName);
        else
            error = refused ? refused : int(ErrAccessFile);
    }
    if (error)
        return fail(error);
    return true;
}

bool RecordStore::refresh()
{
    m_lastError = ErrNone;
    if (m_addingCards)
        return fail(ErrInUse);
    endReadingCards();
    if (!m_backend->isOpen() && !openFile()) {
        dropRecordSet();
        return false;
    }
    return buildRecordSet();
}

void RecordStore::openAtStart()
{
    if (!refresh())
        raise(m_lastError);
}

void RecordStore::dropRecordSet()
{
    m_insertFailed = false;
    m_table = -1;
    m_position = -1;
    m_anchor = -1;
    m_adding = false;
    clearBuffer();
    restartSearch();
    emit recordsReset();
    emit currentChanged();
}

bool RecordStore::buildRecordSet()
{
    // The record source is matched against the three table names; it never reaches SQL.
    CardTable table = CardTable::Contacts;
    const int error = !CardSchema::tableNamed(m_recordSource, &table)
        ? int(ErrTableMissing)
        : m_backend->selectTable(table);
    if (error) {
        dropRecordSet();
        return fail(error);
    }
    m_table = int(table);
    m_recountOwed = false;
    m_adding = false;
    m_insertFailed = false;
    m_position = -1;
    m_anchor = -1;
    clearBuffer();
    // The first record is the first read of the table itself: a table that cannot give it
    // (a damaged page) leaves no half-built record set behind.
    if (m_backend->count() > 0 && !makeCurrent(0)) {
        const int failure = m_lastError;
        dropRecordSet();
        return fail(failure);
    }
    restartSearch();
    emit recordsReset();
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::makeCurrent(qint64 position)
{
    CardRecord record;
    if (const int error = m_backend->readAt(position, &record))
        return fail(error);
    // Others may have removed cards meanwhile: the storage then gives the last card.
    position = qMin(position, m_backend->count() - 1);
    m_position = position;
    m_anchor = position;
    m_insertFailed = false;
    m_current = record;
    m_buffer = record.fields;
    m_changed = false;
    return true;
}

bool RecordStore::writeBuffer()
{
    // Cards being added many at once are one write, which nothing may come between.
    if (m_addingCards)
        return fail(ErrInUse);
    if (m_adding || m_position < 0) {
        CardKey key = 0;
        // Saving the same new card again after a failed save: the storage makes sure it is
        // stored once, even when the failed save reached it.
        const int error = m_insertFailed ? m_backend->insertAgain(m_buffer, &key)
                                         : m_backend->insert(m_buffer, &key);
        m_insertFailed = error != ErrNone;
        if (error)
            return fail(error);
        qint64 position = m_backend->count() - 1;
        m_backend->positionOf(key, &position);
        m_adding = false;
        m_current = { key, m_buffer, m_backend->lastWrittenVersion() };
        m_position = position;
        m_anchor = position;
        m_changed = false;
        restartSearch();
        emit rowInserted(position);
        return true;
    }
    if (const int error = m_backend->update(m_current, m_buffer))
        return fail(error);
    m_current.fields = m_buffer;
    m_current.version = m_backend->lastWrittenVersion();
    m_changed = false;
    restartSearch();
    emit rowChanged(m_position);
    return true;
}

bool RecordStore::leaveCurrent(Action action)
{
    if (!m_adding && m_position < 0)
        return true;
    bool save = m_changed;
    emit leavingRecord(action, &save);
    if (save)
        return writeBuffer();
    if (m_adding) {
        // The new record was never stored: it goes, and moves count from where Add was made.
        m_adding = false;
        m_insertFailed = false;
        m_position = -1;
    }
    return true;
}

bool RecordStore::move(Action action, qint64 position)
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!leaveCurrent(action))
        return false;

    // A table that was empty when last read is counted afresh: in storage shared with other
    // users, their new cards show at this move as at any other.
    const qint64 known = recordCount();
    if (m_recountOwed && m_backend->recount() == ErrNone)
        m_recountOwed = false;
    if (known == 0) {
        if (const int error = m_backend->recount())
            return fail(error);
    }
    const qint64 count = recordCount();
    const bool onRecord = m_position >= 0;
    const qint64 from = onRecord ? m_position : m_anchor;
    qint64 target = -1;
    switch (action) {
    case ActionMoveFirst:
        target = 0;
        break;
    case ActionMoveLast:
        target = count - 1;
        break;
    case ActionMoveNext:
        // After a delete the next record has moved into the deleted one's place.
        target = from < 0 ? 0 : (onRecord ? from + 1 : from);
        break;
    case ActionMovePrevious:
        target = from < 0 ? count - 1 : from - 1;
        break;
    default:
        target = position;
        break;
    }
    target = qBound<qint64>(0, target, count - 1);
    if (count == 0) {
        m_position = -1;
        clearBuffer();
    } else if (!makeCurrent(target)) {
        return false;
    }
    // Storage shared with other users counts afresh at each move: their new cards show.
    if (recordCount() != known)
        emit recordsReset();
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::navigate(Action action, qint64 position)
{
    if (move(action, position))
        return true;
    raise(m_lastError);
    return false;
}

bool RecordStore::addNew()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (m_addingCards)
        return fail(ErrInUse);
    if (!leaveCurrent(ActionAddNew))
        return false;
    m_adding = true;
    m_insertFailed = false;
    m_position = -1;
    clearBuffer();
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::storeAsNew()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    m_adding = true;
    m_position = -1;
    if (!updateRecord())
        return false;
    // The card it replaces is gone from the storage: the new card is read back with the
    // storage's count as it is now, and the grid afresh.
    makeCurrent(m_position);
    emit recordsReset();
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::rereadCurrent()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (m_adding || m_position < 0)
        return refresh();
    const qint64 count = recordCount();
    qint64 position = m_position;
    // By its key: where the card stands now, or where it stood when it is gone.
    if (m_backend->positionOf(m_current.key, &position) != ErrNone)
        position = m_position;
    if (!makeCurrent(qBound<qint64>(0, position, qMax<qint64>(0, recordCount() - 1))))
        return false;
    if (recordCount() != count)
        emit recordsReset();
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::updateRecord()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!m_adding && m_position < 0 && !m_changed)
        return fail(ErrNoCurrentRecord);
    const bool stored = m_adding || m_position < 0;
    if (!writeBuffer())
        return false;
    if (stored)
        emit reposition();
    return true;
}

bool RecordStore::deleteRecord()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!m_adding && m_position < 0)
        return fail(ErrNoCurrentRecord);
    if (m_addingCards)
        return fail(ErrInUse);
    // The record goes, and with it whatever was typed into it: nothing is saved first.
    bool save = m_changed;
    emit leavingRecord(ActionDelete, &save);
    if (m_adding) {
        m_adding = false;
    } else {
        if (const int error = m_backend->remove(m_current))
            return fail(error);
        restartSearch();
        emit rowRemoved(m_position);
        m_anchor = m_position;
    }
    m_position = -1;
    clearBuffer();
    emit currentChanged();
    return true;
}

bool RecordStore::eof() const
{
    return !hasRecordSet() || (!m_adding && m_position < 0);
}

qint64 RecordStore::absolutePosition() const
{
    return hasRecordSet() && !m_adding ? m_position : -1;
}

qint64 RecordStore::recordCount() const
{
    return hasRecordSet() ? m_backend->count() : 0;
}

void RecordStore::close()
{
    // Cards being added and not yet committed are not stored.
    if (m_addingCards) {
        m_backend->cancelBatch();
        m_addingCards = false;
    }
    endReadingCards();
    if (hasRecordSet() && !leaveCurrent(ActionClose))
        raise(m_lastError);
    // The record set goes before the file, which nothing may read while it is being closed.
    m_table = -1;
    m_position = -1;
    m_adding = false;
    clearBuffer();
    restartSearch();
    const int unwiped
        = m_backend->closeTelling([this](qint64 done, qint64 total) { emit closing(done, total); });
    if (unwiped) {
        fail(unwiped);
        raise(unwiped);
    }
}

bool RecordStore::leaveBeforeClose()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return true;
    if (!leaveCurrent(ActionClose))
        return false;
    // Left for good: close() does not leave it a second time.
    m_adding = false;
    m_position = -1;
    return true;
}

void RecordStore::dropEdits()
{
    m_adding = false;
    m_position = -1;
    m_changed = false;
}

bool RecordStore::gridRows(qint64 first, int count, QVector<GridRow> *rows)
{
    rows->clear();
    if (!hasRecordSet())
        return true;
    if (const int error = m_backend->rows(first, count, rows)) {
        rows->clear();
        return fail(error);
    }
    return true;
}

bool RecordStore::storeTyped()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!m_changed)
        return true;
    bool save = true;
    emit leavingRecord(ActionBookmark, &save);
    if (save && !writeBuffer()) {
        emit reposition();
        return false;
    }
    emit reposition();
    return true;
}

bool RecordStore::beginReadingCards()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    endReadingCards();
    if (!storeTyped())
        return false;
    if (const int error = m_backend->beginSnapshot())
        return fail(error);
    m_reading = true;
    m_readAfter = 0;
    return true;
}

bool RecordStore::readingReady()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    return m_reading || beginReadingCards();
}

bool RecordStore::readCards(int count, QVector<CardRecord> *cards)
{
    if (!readingReady())
        return false;
    const qsizetype before = cards->size();
    // By key, so that the cards a page gives are the ones after the last page's.
    if (const int error = m_backend->cardsAfter(m_readAfter, count, cards)) {
        cards->resize(before);
        return fail(error);
    }
    if (cards->size() > before)
        m_readAfter = cards->last().key;
    return true;
}

bool RecordStore::readUtf8Page(int count, QVector<Utf8Card> *page)
{
    if (!readingReady())
        return false;
    if (const int error = m_backend->utf8PageAfter(m_readAfter, count, page)) {
        page->clear();
        return fail(error);
    }
    if (!page->isEmpty())
        m_readAfter = page->last().key;
    return true;
}

void RecordStore::endReadingCards()
{
    if (m_reading)
        m_backend->endSnapshot();
    m_reading = false;
    m_readAfter = 0;
}

bool RecordStore::beginAddingCards()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (m_addingCards)
        return fail(ErrInUse);
    endReadingCards();
    m_addedUnsure = false;
    m_cardsAdded = 0;
    if (!storeTyped())
        return false;
    if (const int error = m_backend->beginBatch()) {
        fail(error);
        m_backend->cancelBatch();
        shownAgain();
        return false;
    }
    m_addingCards = true;
    return true;
}

bool RecordStore::addCards(const QVector<CardFields> &cards)
{
    m_lastError = ErrNone;
    if (!m_addingCards)
        return fail(ErrNotOpen);
    if (const int error = m_backend->addBatch(cards)) {
        // The reason first: the storage forgets it when the adding is let go.
        fail(error);
        m_backend->cancelBatch();
        m_addingCards = false;
        shownAgain();
        return false;
    }
    m_cardsAdded += cards.size();
    return true;
}

bool RecordStore::commitAddedCards()
{
    m_lastError = ErrNone;
    if (!m_addingCards)
        return fail(ErrNotOpen);
    CardKey first = 0;
    const int error = m_backend->commitBatch(&first);
    m_addingCards = false;
    if (error) {
        fail(error);
        m_addedUnsure = m_backend->batchUnsure();
        m_backend->cancelBatch();
        if (m_addedUnsure) {
            // The cards may be there: what the table holds is counted afresh, now or at the
            // next move.
            m_recountOwed = m_backend->recount() != ErrNone;
            restartSearch();
            emit recordsReset();
        }
        shownAgain();
        return false;
    }
    // Storage shared with other users: their cards added meanwhile count too.
    m_backend->recount();
    restartSearch();
    emit recordsReset();
    qint64 position = -1;
    m_position = -1;
    m_adding = false;
    if (first > 0 && m_backend->positionOf(first, &position) == ErrNone)
        makeCurrent(position);
    shownAgain();
    return true;
}

void RecordStore::cancelAddedCards()
{
    if (!m_addingCards)
        return;
    m_backend->cancelBatch();
    m_addingCards = false;
    shownAgain();
}

void RecordStore::shownAgain()
{
    // The card left when the adding began (or the first added) is shown; with none (a new
    // card left unsaved), the one where moves count from.
    if (!m_adding && m_position < 0 && recordCount() > 0) {
        // What went wrong before is what is reported, not a card that could not be shown.
        const int error = m_lastError;
        const QString reason = m_lastReason;
        makeCurrent(qBound<qint64>(0, m_anchor, recordCount() - 1));
        m_lastError = error;
        m_lastReason = reason;
    }
    emit currentChanged();
    emit reposition();
}

void RecordStore::restartSearch()
{
    m_search.start(m_searchText);
    emit searchRestarted();
}

void RecordStore::startSearch(const QString &typed)
{
    m_searchText = typed;
    restartSearch();
}

bool RecordStore::stepSearch(int cards)
{
    if (isSearchDone())
        return true;
    if (const int error = m_search.step(cards))
        return fail(error);
    return true;
}

bool RecordStore::readMatch(const CardSearch::Match &match, CardRecord *card)
{
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (const int error = m_backend->readAt(match.position, card))
        return fail(error);
    if (card->key != match.key)
        return fail(ErrRecordGone);
    return true;
}

bool RecordStore::nextMatch(bool forward, qint64 from, qint64 *position) const
{
    *position = -1;
    const QVector<CardSearch::Match> &matches = m_search.matches();
    const bool done = isSearchDone();
    const auto byPosition
        = [](const CardSearch::Match &match, qint64 at) { return match.position < at; };
    if (forward) {
        // The first match after the current card; past the last one, the first of all.
        const auto after = std::lower_bound(matches.begin(), matches.end(), from + 1, byPosition);
        if (after != matches.end()) {
            *position = after->position;
            return true;
        }
        if (!done)
            return false;
        if (!matches.isEmpty())
            *position = matches.first().position;
        return true;
    }
    // The last match before the current card needs every card before it looked at; before the
    // first one (or with no card current), the last match of all needs the whole table.
    if (from >= 0 && (done || searchExamined() >= from)) {
        const auto before = std::lower_bound(matches.begin(), matches.end(), from, byPosition);
        if (before != matches.begin()) {
            *position = std::prev(before)->position;
            return true;
        }
    }
    if (!done)
        return false;
    if (!matches.isEmpty())
        *position = matches.last().position;
    return true;
}

QString RecordStore::notesExcerpt(const QString &typed, const QString &notes, int length)
{
    // The notes folded a character at a time, each folded character remembering where its
    // character began, so that a word found in the folded text points into the notes.
    QString folded;
    QVector<qsizetype> origin;
    for (qsizetype at = 0; at < notes.size();) {
        const qsizetype width = notes.at(at).isHighSurrogate() && at + 1 < notes.size()
                && notes.at(at + 1).isLowSurrogate()
            ? 2
            : 1;
        const QString piece = TextFold::fold(QStringView(notes).mid(at, width));
        folded += piece;
        origin.insert(origin.size(), piece.size(), at);
        at += width;
    }
    qsizetype start = 0;
    qsizetype matchAt = 0;
    const CardQuery query(typed);
    for (const CardQuery::Word &word : query.words()) {
        const qsizetype found = folded.indexOf(word.folded);
        if (found < 0)
            continue;
        matchAt = origin.at(found);
        // Some of what comes before the word, from the start of a word; inside a long word,
        // what comes before it in that word.
        const qsizetype lead = qMax<qsizetype>(0, matchAt - length / 3);
        start = lead;
        while (start > 0 && start < matchAt && !notes.at(start - 1).isSpace())
            ++start;
        if (start > 0 && !notes.at(start - 1).isSpace())
            start = lead;
        if (start > 0 && notes.at(start).isLowSurrogate())
            ++start;
        break;
    }
    QString piece = notes.mid(start, length);
    if (piece.size() > 1 && piece.back().isHighSurrogate())
        piece.chop(1);
    const bool cutAtEnd = start + piece.size() < notes.size();
    if (cutAtEnd) {
        // Cut after a whole word, where one ends after the match.
        const qsizetype blank = piece.lastIndexOf(QRegularExpression(QStringLiteral("\\s")));
        if (blank > matchAt - start)
            piece.truncate(blank);
    }
    piece = piece.simplified();
    if (start > 0)
        piece.prepend(QStringLiteral("..."));
    if (cutAtEnd)
        piece.append(QStringLiteral("..."));
    return piece;
}

bool RecordStore::findName(const QString &prefix, qint64 start, qint64 *position)
{
    *position = -1;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (const int error = m_nameJump.find(prefix, start, position)) {
        *position = -1;
        return fail(error);
    }
    return true;
}

bool RecordStore::findIndexNeedsBuild()
{
    return hasRecordSet() && m_backend->findIndexNeedsBuild();
}

bool RecordStore::buildFindIndexStep(int cards, qint64 *done, qint64 *total)
{
    *done = 0;
    *total = 0;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (m_addingCards)
        return fail(ErrInUse);
    if (const int error = m_backend->findIndexBuildStep(cards, done, total))
        return fail(error);
    if (*done >= *total)
        restartSearch();
    return true;
}

void RecordStore::cancelFindIndexBuild()
{
    if (!hasRecordSet())
        return;
    m_backend->findIndexBuildCancel();
    restartSearch();
}
