/*
 * Draws a caption on a filled face inside two nested bevels and turns double clicks into a signal.
 * The setters store their values and schedule a paint, except that a new caption is painted at
 * once. Painting works inwards, shrinking one rectangle past each bevel and the gap, and the
 * caption gets what is left.
 */
#include "ThreeDPanel.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>

ThreeDPanel::ThreeDPanel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Both colours are read from the palette once, here; the bevels read it at each paint.
    m_face = palette().color(QPalette::Button);
    m_captionColor = palette().color(QPalette::ButtonText);
}

void ThreeDPanel::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    setAccessibleName(caption);
    repaint();
    // Sent after the accessible name is set, so that a listener asking for it gets the new text.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void ThreeDPanel::setFaceColor(const QColor &color)
{
    m_face = color;
    update();
}

void ThreeDPanel::setCaptionColor(const QColor &color)
{
    m_captionColor = color;
    update();
}

void ThreeDPanel::setBevels(Bevel outer, Bevel inner, int bevelWidth, int borderWidth)
{
    m_outer = outer;
    m_inner = inner;
    m_bevelWidth = bevelWidth;
    m_borderWidth = borderWidth;
    update();
}

void ThreeDPanel::setWordWrap(bool wrap)
{
    m_wordWrap = wrap;
    update();
}

void ThreeDPanel::drawBevel(QPainter &painter, QRect rect, Bevel bevel) const
{
    if (bevel == None)
        return;
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor topLeft = bevel == Raised ? light : dark;
    const QColor bottomRight = bevel == Raised ? dark : light;
    // One ring per pixel of width. The bottom and right lines come second and so own the two
    // corners they share with the top and left ones.
    for (int i = 0; i < m_bevelWidth; ++i) {
        painter.setPen(topLeft);
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        rect.adjust(1, 1, -1, -1);
    }
}

void ThreeDPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_face);
    QRect area = rect();
    drawBevel(painter, area, m_outer);
    if (m_outer != None)
        area.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);
    // With the default widths 1 + 3 + 1 = 5 pixels go from each side: a 100 x 30 panel leaves 90 x
    // 20 for the caption.
    area.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    drawBevel(painter, area, m_inner);
    if (m_inner != None)
        area.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);

    painter.setPen(m_captionColor);
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter | (m_wordWrap ? Qt::TextWordWrap : 0), m_caption);
}

void ThreeDPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit doubleClicked();
    event->accept();
}
