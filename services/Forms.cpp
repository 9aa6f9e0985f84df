/*
 * Creates, shows and unloads windows through two arrays indexed by FormName: the factories, and
 * guarded pointers to the loaded windows. load runs the factory, marks the window to be deleted on
 * close and makes the registry its event filter; show builds on load. A window goes through unload
 * or its close box, and on either way formQueryUnload may refuse before the slot is emptied and
 * formUnload runs. A factory must be defined before its window can load.
 */
#include "Forms.h"

#include "RunTime.h"

#include <QEvent>

#include <utility>

FormEvents::~FormEvents() = default;

QString formObjectName(FormName name)
{
    switch (name) {
    case FormName::frmSplash:
        return QStringLiteral("frmSplash");
    case FormName::frmKE_VORNS:
        return QStringLiteral("frmKE_VORNS");
    case FormName::frmSSLookup:
        return QStringLiteral("frmSSLookup");
    case FormName::frmPIPrice:
        return QStringLiteral("frmPIPrice");
    case FormName::frmCalendar:
        return QStringLiteral("frmCalendar");
    case FormName::frmAbout:
        return QStringLiteral("frmAbout");
    case FormName::frmVex:
        return QStringLiteral("frmVex");
    case FormName::frmFind:
        return QStringLiteral("frmFind");
    }
    return QString();
}

Forms &Forms::instance()
{
    static Forms forms;
    return forms;
}

void Forms::define(FormName name, Factory factory)
{
    this->factory(name) = std::move(factory);
}

QWidget *Forms::form(FormName name) const
{
    return m_loaded[std::size_t(name)].data();
}

QWidget *Forms::load(FormName name)
{
    if (QWidget *loaded = form(name))
        return loaded;
    // A copy, so that a define or reset made while the factory runs does not destroy the function
    // being executed.
    const Factory make = factory(name);
    if (!make)
        return nullptr;
    QWidget *widget = make();
    // A window that cannot be made now (one that needs another window loaded) is not shown.
    if (!widget)
        return nullptr;
    widget->setObjectName(formObjectName(name));
    widget->setAttribute(Qt::WA_DeleteOnClose);
    widget->installEventFilter(this);
    // Filled before formLoad, so the handler can already find its window through form(). The slot
    // is read again for the return value because the handler may have unloaded the window.
    loaded(name) = widget;
    if (auto *events = dynamic_cast<FormEvents *>(widget))
        events->formLoad();
    return form(name);
}

QWidget *Forms::show(FormName name, int style)
{
    QWidget *widget = load(name);
    if (!widget)
        return nullptr;
    if (style == Modal) {
        widget->setWindowModality(Qt::ApplicationModal);
        widget->show();
        widget->raise();
        widget->activateWindow();
        // The window may be deleted while runModal runs; guard is then null, and so is the
        // returned pointer.
        QPointer<QWidget> guard(widget);
        rt().runModal(widget);
        // A later modeless show of the same, still loaded window is modeless again.
        if (guard && !guard->isVisible())
            guard->setWindowModality(Qt::NonModal);
        return guard.data();
    }
    if (widget->isHidden())
        widget->show();
    widget->raise();
    widget->activateWindow();
    return widget;
}

void Forms::hide(FormName name)
{
    if (QWidget *widget = form(name))
        widget->hide();
}

bool Forms::unload(FormName name)
{
    QPointer<QWidget> widget = loaded(name);
    if (widget && !queryUnload(widget))
        return false;
    // With the slot empty, nameOf no longer finds the window when close() sends its Close event,
    // so the filter neither asks again nor runs formUnload twice.
    loaded(name) = nullptr;
    if (!widget)
        return true;
    if (auto *events = dynamic_cast<FormEvents *>(widget.data()))
        events->formUnload();
    // Closing (rather than deleting) lets the application end when this was its last window.
    if (widget)
        widget->close();
    return true;
}

bool Forms::queryUnload(QWidget *widget) const
{
    auto *events = dynamic_cast<FormEvents *>(widget);
    return !events || events->formQueryUnload();
}

void Forms::destroyAll()
{
    // Copied and cleared first, so no window counts as loaded while they are being hidden.
    // deleteLater sends no Close event.
    auto windows = m_loaded;
    m_loaded = {};
    for (const QPointer<QWidget> &widget : windows) {
        if (widget) {
            widget->removeEventFilter(this);
            widget->hide();
            widget->deleteLater();
        }
    }
}

void Forms::reset()
{
    destroyAll();
    m_factories = {};
}

bool Forms::nameOf(const QObject *widget, FormName *name) const
{
    for (int i = 0; i < FormNameCount; ++i) {
        if (m_loaded[std::size_t(i)] == widget) {
            *name = FormName(i);
            return true;
        }
    }
    return false;
}

bool Forms::eventFilter(QObject *watched, QEvent *event)
{
    // The close box unloads the window: its Unload runs before Qt destroys it, unless the
    // window refuses to go.
    FormName name;
    if (event->type() == QEvent::Close && nameOf(watched, &name)) {
        if (!queryUnload(loaded(name))) {
            event->ignore();
            return true;
        }
        QPointer<QWidget> widget = std::exchange(loaded(name), nullptr);
        if (auto *events = dynamic_cast<FormEvents *>(widget.data()))
            events->formUnload();
    }
    // The base class returns false, so the window still receives the Close event and
    // WA_DeleteOnClose can take effect.
    return QObject::eventFilter(watched, event);
}
