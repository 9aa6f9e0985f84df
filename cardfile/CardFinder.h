#pragma once

#include <QObject>
#include <QTimer>

class RecordStore;

// Runs the card file's last search (RecordStore::startSearch) on the window thread, in slices
// of a few milliseconds from a zero timer, so that typing and painting go on meanwhile: to its
// end while the Find window shows the results, and for F3 and Shift+F3 only as far as it takes
// to tell the next or previous match. A new search drops the one in flight.
class CardFinder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardFinder)
public:
    explicit CardFinder(RecordStore *store, QObject *parent = nullptr);

    RecordStore *store() const { return m_store; }

    // Makes the text the last search and begins it at the first card.
    void search(const QString &typed);
    // While on, the search runs to its end, and again after each restart.
    void setRunToEnd(bool on);
    // F3 (forward) and Shift+F3: moves the card file to the next or previous match of the last
    // search from the current card, wrapping at the ends, as soon as the search can tell.
    // Nothing happens without a last search or when nothing matches.
    void goToMatch(bool forward);

    // Looks at up to `cards` more cards at once, as a slice does, and says so (progressed()):
    // the one step of the search, for tests that follow it card by card.
    void step(int cards);

    // Whether slices are still to run.
    bool isRunning() const { return m_timer.isActive(); }
    // A card could not be read: the search stopped short, until it begins again.
    bool hasFailed() const { return m_failed; }

signals:
    // The search began again: every result shown so far is gone.
    void restarted();
    // A slice has run: more cards were looked at, and more matches may be there.
    void progressed();

private:
    void schedule();
    void runSlice();
    bool stepped(int cards);
    bool answerPending();

    RecordStore *m_store;
    QTimer m_timer;
    bool m_runToEnd = false;
    int m_pending = 0; // 1: F3 waits for its answer, -1: Shift+F3 does
    bool m_failed = false; // a card could not be read: no more slices until the next restart
};
