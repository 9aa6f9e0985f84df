#pragma once

#include "Forms.h"
#include "RecordStore.h"

#include <QMainWindow>

class BoundFields;
class CardFinder;
class DataControl;
class DataGrid;
class HoverHints;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class RecordCommands;
class ThreeDPanel;

// The card file window, frmKE_VORNS: one fixed layout of frames, bound boxes, the grid, the
// navigation bar, the four command buttons, the table selector, the logo and hint panels.
class MainWindow : public QMainWindow, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    RecordStore *store() { return &m_store; }
    RecordCommands *commands() const { return m_commands; }
    // Runs the last search for the Find window and for F3 and Shift+F3.
    CardFinder *finder() const { return m_finder; }

    void formLoad() override;
    bool formQueryUnload() override;
    void formUnload() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildCard(QWidget *face);
    void buildMenus();
    void buildHints();
    void queueStartKeys();

    RecordStore m_store;
    DataGrid *m_grid = nullptr;
    DataControl *m_data = nullptr;
    QComboBox *m_selector = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_phone = nullptr;
    QLineEdit *m_fax = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QLineEdit *m_date = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_update = nullptr;
    QPushButton *m_cancel = nullptr;
    ThreeDPanel *m_logo = nullptr;
    ThreeDPanel *m_hint = nullptr;
    BoundFields *m_bindings = nullptr;
    RecordCommands *m_commands = nullptr;
    HoverHints *m_hints = nullptr;
    CardFinder *m_finder = nullptr;
    QList<QAction *> m_findKeys; // F3 and Shift+F3, which have no menu entry
};
