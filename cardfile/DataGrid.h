#pragma once

#include <QElapsedTimer>
#include <QFrame>

class QLabel;
class QTableView;
class RecordGridModel;
class RecordStore;

// DBGrid: the read-only grid bound to the record store. An optional caption bar above the
// column headers, a record selector column that marks the current row, no scroll bars. Its
// current row is the store's current record: a click or an arrow or page key moves the store
// (validate before, reposition after), and every move of the store moves the grid. Typed
// letters go to the next card whose name begins with them, through the store like any move.
// Whatever else the user does to it (the mouse wheel, a header) moves nothing.
class DataGrid : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataGrid)
public:
    explicit DataGrid(RecordStore *store, QWidget *parent = nullptr);

    QString caption() const;
    // An empty caption shows no bar.
    void setCaption(const QString &caption);

    QTableView *view() const;
    RecordGridModel *model() const { return m_model; }

private:
    class UserInput;
    class View;
    class Selector;

    void followStore();
    void onUserMove(int row);
    void jumpByName(const QString &typed);

    RecordStore *m_store;
    RecordGridModel *m_model;
    QLabel *m_caption;
    View *m_view;
    bool m_following = false;
    int m_userInput = 0; // depth of input events being handled by the grid's parts
    QString m_typed; // the letters typed without a pause
    QElapsedTimer m_sinceTyped;
};
