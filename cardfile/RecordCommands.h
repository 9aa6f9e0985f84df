#pragma once

#include "RecordStore.h"

#include <QObject>

class DataControl;
class DataGrid;
class QComboBox;
class QLineEdit;

// The card's commands (Add, Delete, Update, Cancel, switching tables) and the handlers of the
// data control's events: Error (the report), Validate (the busy pointer) and Reposition (the
// pointer back and the position text on the navigation bar).
class RecordCommands : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordCommands)
public:
    struct Controls
    {
        QLineEdit *name = nullptr;
        QLineEdit *dateBox = nullptr;
        QComboBox *selector = nullptr;
        DataGrid *grid = nullptr;
        DataControl *bar = nullptr; // required: its Error event and its position text
    };

    RecordCommands(RecordStore *store, const Controls &controls, QObject *parent = nullptr);

    void add();
    void remove();
    void update();
    void cancel();
    // A pick from the table selector's list.
    void switchTable(const QString &table);
    // Load step: the selector shows "Contacts" and the grid's caption names it; no table is
    // switched.
    void startSelection();

    // Before the window unloads: stores the typed card. When that fails, asks whether to close
    // anyway; false keeps the window open with the card as it is.
    bool saveBeforeClosing();

    static QString dataErrorText(int dataErr);
    // The data error report for the store's last error, with the reason the storage gave.
    QString dataErrorReport(int dataErr) const;

private:
    void onError(RecordStore::Error dataErr, int *response);
    void onValidate(RecordStore::Action action, bool *save);
    void onReposition();
    void reportFailure();
    void settleAfterFailure();
    void showPosition();
    // A save refused because another user changed or deleted the card: says so, keeps the
    // typed text, and for a deleted card offers to store it as a new one. False for any other
    // error.
    bool answerConflict(int dataErr);

    RecordStore *m_store;
    Controls m_controls;
    // A save was refused because another user changed the card: Cancel then shows that
    // user's version of the card rather than the table's first card.
    bool m_conflict = false;
};
