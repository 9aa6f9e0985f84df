#pragma once

#include <QObject>

class QMenu;

// Stands in for the menu help that the desktop used to give: F1 while a menu is open shows the
// topic of the highlighted entry (or, with nothing inside highlighted, of the menu itself),
// taken from the action's "helpContextId" property. F1 anywhere else is left alone.
class MenuHelpFilter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuHelpFilter)
public:
    explicit MenuHelpFilter(QObject *parent = nullptr);

    // The help context number for F1 in this open menu; 0 when there is none.
    static int contextFor(const QMenu *menu);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
