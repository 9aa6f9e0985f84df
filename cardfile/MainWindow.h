#pragma once

#include "Forms.h"
#include "RecordStore.h"

#include <QMainWindow>

class QLabel;
class QAction;

// The card file window, frmKE_VORNS.
class MainWindow : public QMainWindow, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    RecordStore *store() { return &m_store; }

    void formLoad() override;
    void formUnload() override;

private:
    void buildMenus();
    void onDataError(int dataErr, int *response);
    void onValidate(int action, bool *save);
    void onReposition();

    RecordStore m_store;
    QLabel *m_caption = nullptr;
};
