#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QWidget;
class ThreeDPanel;

// Writes into the hint panel what the control under the mouse pointer is for. The window's
// bare face empties the panel; a control without a hint leaves it as it was. A control is the
// widget and everything inside it, and each one stops the move from reaching what lies behind.
class HoverHints : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HoverHints)
public:
    explicit HoverHints(ThreeDPanel *panel, QObject *parent = nullptr);

    // Moves over the face itself, where no control lies, empty the panel.
    void setFace(QWidget *face);
    void addHint(QWidget *control, const QString &hint);
    // A control with no hint: the panel keeps what it shows.
    void addWithoutHint(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWidget *widget, const QString *hint);

    ThreeDPanel *m_panel;
    QHash<const QObject *, QString> m_hints; // watched widget -> hint
    QSet<const QObject *> m_quiet; // controls without a hint, and what is inside them
};
