#include "CardFinder.h"

#include "RecordStore.h"

#include <QElapsedTimer>

namespace {
// A slice is short enough for a keystroke to be taken at once after it, and long enough that
// the trips through the event loop cost little.
constexpr qint64 SliceMilliseconds = 8;
constexpr int CardsPerStep = 64;
} // namespace

CardFinder::CardFinder(RecordStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &CardFinder::runSlice);
    connect(store, &RecordStore::searchRestarted, this, [this] {
        m_failed = false;
        emit restarted();
        schedule();
    });
}

void CardFinder::search(const QString &typed)
{
    m_pending = 0;
    m_store->startSearch(typed);
}

void CardFinder::setRunToEnd(bool on)
{
    m_runToEnd = on;
    schedule();
}

void CardFinder::goToMatch(bool forward)
{
    if (!m_store->hasSearch() || !m_store->hasRecordSet())
        return;
    m_pending = forward ? 1 : -1;
    if (!answerPending())
        schedule();
}

void CardFinder::schedule()
{
    const bool wanted = (m_runToEnd || m_pending) && !m_failed && !m_store->isSearchDone();
    if (wanted && !m_timer.isActive())
        m_timer.start();
}

bool CardFinder::answerPending()
{
    if (!m_pending)
        return false;
    qint64 target = -1;
    if (!m_store->nextMatch(m_pending > 0, m_store->absolutePosition(), &target))
        return false;
    // Settled before the move: the move may save the card left, which restarts the search.
    m_pending = 0;
    if (target >= 0 && target != m_store->absolutePosition())
        m_store->navigate(RecordStore::ActionBookmark, target);
    return true;
}

bool CardFinder::stepped(int cards)
{
    if (m_failed || m_store->stepSearch(cards))
        return !m_failed;
    // A card that cannot be read (a damaged page) ends the search; the data control reports
    // it as any failure of its own work.
    m_failed = true;
    m_pending = 0;
    emit progressed();
    m_store->raiseError(m_store->lastError());
    return false;
}

void CardFinder::step(int cards)
{
    if (!stepped(cards))
        return;
    emit progressed();
    answerPending();
    schedule();
}

void CardFinder::runSlice()
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (!stepped(CardsPerStep))
            return;
    } while (!m_store->isSearchDone() && clock.elapsed() < SliceMilliseconds
        && !(m_pending && answerPending()));
    emit progressed();
    answerPending();
    schedule();
}
