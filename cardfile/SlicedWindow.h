#pragma once

#include <QWidget>

class QTimer;

// A small window of the card file's that does its work a slice at a time from a zero-interval
// timer, modal over the window it belongs to, so that it paints and takes Cancel meanwhile:
// making the cards ready for finding, an import, an export. Esc and the close box are Cancel;
// F1 shows the window's help topic, where it has one.
class SlicedWindow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SlicedWindow)
public:
    // Shows the window modally over the one it belongs to and starts the slices; returns once
    // it is over (at once under a run time that does not wait).
    void run();
    // Stops the work, as the window's Cancel does.
    virtual void cancel() = 0;
    bool isOver() const { return m_over; }

protected:
    // `helpContext`: the topic F1 shows (0: none). With `endsWithOwner`, the window it belongs
    // to going (closed, or the program ending) ends the work at once and without a word, while
    // what the work uses is still there (abandon()).
    SlicedWindow(QWidget *owner, int helpContext, bool endsWithOwner);
    ~SlicedWindow() override;

    virtual void runSlice() = 0;
    virtual void abandon() { }

    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    QTimer *const m_timer;
    bool m_over = false;

private:
    const int m_helpContext;
};
