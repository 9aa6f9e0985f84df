/*
 * Drives work that subclasses supply in runSlice(), one call per timer tick. run() starts the
 * timer, then hands the window to the run time; Esc and the close box lead to cancel(), the
 * owner's hiding to abandon(). m_over keeps a finished window from being run or abandoned.
 */
#include "SlicedWindow.h"

#include "RunTime.h"
#include "modHelp.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>

SlicedWindow::SlicedWindow(QWidget *owner, int helpContext, bool endsWithOwner)
    : QWidget(owner,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
            | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_timer(new QTimer(this))
    , m_helpContext(helpContext)
{
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, [this] { runSlice(); });
    if (owner && endsWithOwner)
        owner->installEventFilter(this);
}

SlicedWindow::~SlicedWindow() = default;

void SlicedWindow::run()
{
    if (m_over)
        return;
    setWindowModality(Qt::ApplicationModal);
    if (parentWidget()) {
        const QRect over = parentWidget()->frameGeometry();
        move(over.center() - rect().center());
    }
    show();
    raise();
    activateWindow();
    // Must precede runModal(), which may not return until the window is over; the first slice
    // waits for the event loop.
    m_timer->start();
    rt().runModal(this);
}

void SlicedWindow::closeEvent(QCloseEvent *event)
{
    cancel();
    QWidget::closeEvent(event);
}

void SlicedWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    if (m_helpContext && event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        ShowHelpContext(m_helpContext);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SlicedWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A spontaneous hide comes from the window system, as when the owner is minimised, and leaves
    // the work running.
    if (watched == parentWidget() && event->type() == QEvent::Hide && !event->spontaneous()
        && !m_over)
        abandon();
    return QWidget::eventFilter(watched, event);
}
