#pragma once

#include "SlicedWindow.h"

#include <QPointer>

#include <array>
#include <memory>

class CardImport;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class RecordStore;

// frmImport, File / Import Cards...: the cards of a CSV or vCard file, previewed before any is
// added to the table open in the card file window, and then imported. Modal over the card
// window, one at a time.
//
// The file is read at once, a slice at a time from a zero timer (CardImport), so that the
// window paints and Cancel is taken while it reads: how many cards will be added, the first of
// them as they will be (those cut to fit, those already in the table and those left out for
// want of a name marked, with their line), the rows passed over; for CSV a drop-down for each
// field naming the column it comes from, which reads the file afresh when changed. Nothing is
// written until Import; then the cards are stored as one, with a bar and Cancel, and a message
// says what became of them. Esc and the close box are Cancel.
class ImportWindow : public SlicedWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImportWindow)
public:
    // The columns of the list of the first cards.
    enum Column { LineColumn, NameColumn, PhoneColumn, FaxColumn, NotesColumn, RemarkColumn };

    ImportWindow(RecordStore *store, const QString &path, QWidget *cardWindow);
    ~ImportWindow() override;

    // File / Import Cards...: asks for the file, then shows the window over the card window
    // and returns when it is closed (at once under a run time that does not wait). With no
    // table open, says so and does nothing else; with an import window up already, brings it
    // forward.
    static void chooseAndRun(RecordStore *store, QWidget *cardWindow);

    // run() shows the window modally and begins reading; it returns when it is closed.
    // One slice of the work, as the timer runs it, `milliseconds` long at most (at least one
    // step of the import), and the window brought up to date: for tests.
    void step(int milliseconds);
    // The import begins (Import), when the preview is complete and would add a card.
    void startImport();
    // Stops, writing nothing; an import cut short says so.
    void cancel() override;
    const CardImport *import() const { return m_import.get(); }

private:
    class Preview;

    void runSlice() override;
    void abandon() override;
    void showColumns();
    void chooseSource(int field, int index);
    void showState();
    void settle();
    void finish(const QString &message, int style);

    RecordStore *m_store;
    QPointer<QObject> m_storeAlive;
    std::unique_ptr<CardImport> m_import;
    QLabel *m_file = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_details = nullptr;
    QLabel *m_noColumns = nullptr;
    std::array<QLabel *, 4> m_sourceLabels {};
    std::array<QComboBox *, 4> m_sources {};
    QTableView *m_list = nullptr;
    Preview *m_preview = nullptr;
    QCheckBox *m_skip = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_columnsShown = false;
};
