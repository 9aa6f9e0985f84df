#include "FormAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

// A window made directly from QWidget. The toolkit sees only a plain widget there and calls
// it a filler; it is a window to the user, modal or not.
class FormWindow : public QAccessibleWidget
{
public:
    explicit FormWindow(QWidget *form)
        : QAccessibleWidget(form, QAccessible::Window)
    { }

    QAccessible::Role role() const override
    {
        return widget()->isModal() ? QAccessible::Dialog : QAccessible::Window;
    }
};

QAccessibleInterface *formAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    const QMetaObject *meta = widget->metaObject();
    // Asked class by class from the widget's own one up: a window whose class, or a class of
    // ours it is made from, comes straight from QWidget is ours to answer; the toolkit's
    // windows (main window, dialogs, message boxes, whose classes all begin with Q) and its
    // pop-ups (menus, lists) keep their own.
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Window || type == Qt::Dialog) {
        for (const QMetaObject *asked = meta; asked; asked = asked->superClass()) {
            if (className != QLatin1String(asked->className()))
                continue;
            const bool ours = asked == meta || asked->className()[0] != 'Q';
            if (ours && asked->superClass() == &QWidget::staticMetaObject)
                return new FormWindow(widget);
            break;
        }
    }
    // Reached only by classes the toolkit has no better answer for (a label or a scroll area
    // answers before): a bare frame is a border round other controls.
    if (!widget->isWindow() && className == QLatin1String("QFrame"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    return nullptr;
}

} // namespace

void installFormAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(formAccessible);
}
