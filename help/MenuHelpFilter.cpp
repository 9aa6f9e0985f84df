#include "MenuHelpFilter.h"

#include "modHelp.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

namespace {
int contextOf(const QAction *action)
{
    if (!action)
        return 0;
    bool ok = false;
    const int id = action->property("helpContextId").toInt(&ok);
    return ok ? id : 0;
}
} // namespace

MenuHelpFilter::MenuHelpFilter(QObject *parent)
    : QObject(parent)
{ }

int MenuHelpFilter::contextFor(const QMenu *menu)
{
    // An entry without a number of its own falls back on its menu's topic.
    if (const int id = contextOf(menu->activeAction()))
        return id;
    return contextOf(menu->menuAction());
}

bool MenuHelpFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_F1)
        return QObject::eventFilter(watched, event);
    const auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    const int id = menu ? contextFor(menu) : 0;
    if (id == 0)
        return QObject::eventFilter(watched, event);

    // Claiming the shortcut override keeps F1 from also reaching Help / Contents.
    event->accept();
    if (type == QEvent::KeyPress) {
        // The menus close first, so that the help window can take the input.
        QWidget *closed = nullptr;
        while (QWidget *popup = QApplication::activePopupWidget()) {
            if (popup == closed)
                break;
            popup->close();
            closed = popup;
        }
        ShowHelpContext(id);
    }
    return true;
}
