/*
 * Keeps the loaded windows in a hash of guarded pointers, beside the factories that make them, and
 * runs the handlers around each window's life. A show goes through load, which creates the window
 * on first use. Both ways out, unload and the close event caught by the filter, ask queryUnload
 * first and drop the entry before formUnload runs. That order keeps one unloading from running the
 * handler twice.
 */
#include "Forms.h"

#include "RunTime.h"

#include <QEvent>

FormEvents::~FormEvents() = default;

Forms &Forms::instance()
{
    static Forms forms;
    return forms;
}

void Forms::define(const QString &name, Factory factory)
{
    m_factories.insert(name, std::move(factory));
}

QWidget *Forms::form(const QString &name) const
{
    // A name never loaded and a window already destroyed both give nullptr, because the QPointer
    // clears itself.
    return m_loaded.value(name).data();
}

QWidget *Forms::load(const QString &name)
{
    if (QWidget *loaded = form(name))
        return loaded;
    const auto factory = m_factories.value(name);
    if (!factory)
        return nullptr;
    QWidget *widget = factory();
    widget->setObjectName(name);
    widget->setAttribute(Qt::WA_DeleteOnClose);
    widget->installEventFilter(this);
    // Registered before formLoad, so that the handler can find, show or unload its own window by
    // name, as the splash does.
    m_loaded.insert(name, widget);
    if (auto *events = dynamic_cast<FormEvents *>(widget))
        events->formLoad();
    // Looked up again because formLoad may have unloaded the window; the result is then nullptr.
    return form(name);
}

QWidget *Forms::show(const QString &name, int style)
{
    QWidget *widget = load(name);
    if (!widget)
        return nullptr;
    if (style == Modal) {
        widget->setWindowModality(Qt::ApplicationModal);
        widget->show();
        widget->raise();
        widget->activateWindow();
        // The window may be destroyed while the modal loop runs; the guard is then null, and so is
        // the result.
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

void Forms::hide(const QString &name)
{
    if (QWidget *widget = form(name))
        widget->hide();
}

bool Forms::unload(const QString &name)
{
    QPointer<QWidget> widget = m_loaded.value(name);
    if (widget && !queryUnload(widget))
        return false;
    // Removed before close() below, whose Close event passes through eventFilter: with no name
    // found there, the window is neither asked nor unloaded again.
    m_loaded.remove(name);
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
    // Walks a copy with the registry already empty, so whatever hide() sets off finds no window
    // loaded.
    const auto loaded = m_loaded;
    m_loaded.clear();
    for (const QPointer<QWidget> &widget : loaded) {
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
    m_factories.clear();
}

QString Forms::nameOf(const QObject *widget) const
{
    for (auto it = m_loaded.cbegin(); it != m_loaded.cend(); ++it) {
        if (it.value() == widget)
            return it.key();
    }
    return {};
}

bool Forms::eventFilter(QObject *watched, QEvent *event)
{
    // The close box unloads the window: its Unload runs before Qt destroys it, unless the
    // window refuses to go.
    if (event->type() == QEvent::Close) {
        const QString name = nameOf(watched);
        if (!name.isEmpty()) {
            if (!queryUnload(m_loaded.value(name))) {
                event->ignore();
                return true;
            }
            QPointer<QWidget> widget = m_loaded.take(name);
            if (auto *events = dynamic_cast<FormEvents *>(widget.data()))
                events->formUnload();
        }
    }
    return QObject::eventFilter(watched, event);
}
