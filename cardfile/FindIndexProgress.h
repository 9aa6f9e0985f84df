#pragma once

#include "SlicedWindow.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class RecordStore;

// The window shown while the open table's cards are made ready for finding, once, for a card
// file that lacks it (one made by another program, or converted from an Access file). Modal,
// with a progress bar and Cancel; the work runs a slice at a time from a zero timer, so that
// the window paints and Cancel is taken. Cancel, Esc or the close box leave the file as it was;
// finding then goes on without it, only slower.
class FindIndexProgress : public SlicedWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FindIndexProgress)
public:
    explicit FindIndexProgress(RecordStore *store, QWidget *parent = nullptr);
    ~FindIndexProgress() override;

    // run() shows the window modally and begins; it returns when it is over (at once under a
    // run time that does not wait, whose caller follows finished()).
    // Makes up to `cards` more cards ready, as a slice does: the one step, for tests.
    void step(int cards);
    // Stops, leaving the file as it was.
    void cancel() override;

signals:
    // The work is over: done (true), or cancelled or failed (false). The window is closed.
    void finished(bool built);

private:
    void runSlice() override;
    void finish(bool built);

    QPointer<RecordStore> m_store;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};
