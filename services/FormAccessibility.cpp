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
    // Asked class by class from the widget's own one up: a window whose own class comes
    // straight from QWidget is ours to answer; the toolkit's windows (main window, dialogs,
    // message boxes) and its pop-ups (menus, lists) keep their own.
    const Qt::WindowType type = widget->windowType();
    if ((type == Qt::Window || type == Qt::Dialog) && className == QLatin1String(meta->className())
        && meta->superClass() == &QWidget::staticMetaObject)
        return new FormWindow(widget);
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
