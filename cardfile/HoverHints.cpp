#include "HoverHints.h"

#include "ThreeDPanel.h"

#include <QEvent>
#include <QWidget>

HoverHints::HoverHints(ThreeDPanel *panel, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
{ }

void HoverHints::watch(QWidget *widget, const QString *hint)
{
    // A control without a hint has none, also inside a frame that has one (the table
    // selector in its "Database" frame).
    if (hint && m_quiet.contains(widget))
        return;
    widget->setMouseTracking(true);
    // The move stops at the control it is over: a box lying in front of a frame keeps the
    // frame's hint from being written.
    widget->setAttribute(Qt::WA_NoMousePropagation);
    if (hint) {
        m_hints.insert(widget, *hint);
        widget->installEventFilter(this);
    } else {
        m_quiet.insert(widget);
        if (m_hints.remove(widget))
            widget->removeEventFilter(this);
    }
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow())
            watch(child, hint);
    }
}

void HoverHints::setFace(QWidget *face)
{
    face->setMouseTracking(true);
    m_hints.insert(face, QString());
    face->installEventFilter(this);
}

void HoverHints::addHint(QWidget *control, const QString &hint)
{
    watch(control, &hint);
}

void HoverHints::addWithoutHint(QWidget *control)
{
    watch(control, nullptr);
}

bool HoverHints::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        const auto found = m_hints.constFind(watched);
        if (found != m_hints.constEnd())
            m_panel->setCaption(found.value());
    }
    return QObject::eventFilter(watched, event);
}
