#include "MainWindow.h"

#include "RunTime.h"
#include "Twips.h"
#include "modHelp.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(RunTime::title());
    setObjectName(QStringLiteral("frmKE_VORNS"));
    m_store.setObjectName(QStringLiteral("Data1"));

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("Data1Caption"));
    setCentralWidget(m_caption);
    connect(&m_store, &RecordStore::captionChanged, m_caption, &QLabel::setText);

    connect(&m_store, &RecordStore::error, this, &MainWindow::onDataError);
    connect(&m_store, &RecordStore::validate, this, &MainWindow::onValidate);
    connect(&m_store, &RecordStore::reposition, this, &MainWindow::onReposition);

    buildMenus();
    setWindowState(Qt::WindowMaximized);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu *files = menuBar()->addMenu(tr("&File"));
    files->setObjectName(QStringLiteral("mnuFiles"));
    QAction *separator = files->addSeparator();
    separator->setObjectName(QStringLiteral("mnuSepartor10"));
    QAction *exit = files->addAction(tr("&Exit"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exit->setShortcutContext(Qt::WindowShortcut);
    connect(exit, &QAction::triggered, this, [] {
        Forms::instance().unload(QStringLiteral("frmKE_VORNS"));
        rt().endProgram();
    });
}

void MainWindow::formLoad()
{
    InitHelp(static_cast<quintptr>(winId()));
    m_store.setDatabaseName(rt().appPath() + QStringLiteral("/orvel1.mdb"));
    // Start selection: the store opens "Contacts" through its own record source.
    m_store.setRecordSource(QStringLiteral("Contacts"));
    // Once the event loop runs, Down and Up reach the focus control: the grid moves to the
    // second record and back.
    QTimer::singleShot(0, this, [] {
        for (const int key : { Qt::Key_Down, Qt::Key_Up }) {
            if (QWidget *target = QApplication::focusWidget()) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
                QApplication::sendEvent(target, &release);
            }
        }
    });
    // The data control opens its record set once the Load steps are done.
    m_store.openAtStart();
}

void MainWindow::formUnload()
{
    QuitHelp();
    m_store.close();
}

void MainWindow::onDataError(int dataErr, int *response)
{
    rt().msgBox(QStringLiteral("Data error event hit err:") + RecordStore::errorText(dataErr));
    *response = 0;
}

void MainWindow::onValidate(int, bool *)
{
    rt().setMousePointer(PointerHourglass);
}

void MainWindow::onReposition()
{
    rt().setMousePointer(PointerDefault);
    m_store.setCaption(QStringLiteral("Record %1 of %2")
                               .arg(m_store.absolutePosition() + 1)
                               .arg(m_store.recordCount()));
}
