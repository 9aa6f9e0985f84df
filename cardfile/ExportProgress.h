#pragma once

#include "CardWriter.h"
#include "SlicedWindow.h"

#include <QPointer>

#include <memory>

class CardExport;
class QLabel;
class QProgressBar;
class QPushButton;
class RecordStore;

// frmExport, File / Export Cards...: the cards of the table open in the card file window
// written to a CSV or vCard file. A small modal window with a bar and Cancel while the cards
// are written a slice at a time from a zero timer (CardExport); at the end a message says what
// was written, or why nothing was. Cancel, Esc or the close box stop it and leave a file
// already at the target as it was.
class ExportProgress : public SlicedWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportProgress)
public:
    ExportProgress(
        RecordStore *store, const QString &path, CardWriter::Format format, QWidget *cardWindow);
    ~ExportProgress() override;

    // File / Export Cards...: asks where to write (CSV or vCard, the table's name suggested;
    // a name without an extension gets the chosen format's), then writes with the window up
    // and returns when it is closed (at once under a run time that does not wait). With no
    // table open, says so and does nothing else.
    static void chooseAndRun(RecordStore *store, QWidget *cardWindow);
    // The filters the file chooser offers, the first in force at first.
    static QStringList filters();

    // run() shows the window modally and begins; it returns when the window is closed.
    // One slice of the writing, `milliseconds` long at most (at least a page of cards): for
    // tests.
    void step(int milliseconds);
    // Stops, writing nothing.
    void cancel() override;

private:
    void runSlice() override;
    void abandon() override;
    void showState();
    void finish(const QString &message, int style);

    QPointer<QObject> m_storeAlive;
    std::unique_ptr<CardExport> m_export;
    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};
