/*
 * Paints the panel from the outside in: outer bevel, border, inner bevel, then the caption clipped
 * to what is left. Layout and painting share captionLines(), which calls layOut() with smaller and
 * smaller fonts until the text fits, so the reported lines are the drawn ones. captionRect() and
 * paintEvent() each work out the insets themselves and must be changed together.
 */
#include "ThreeDPanel.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace {
// Below this a caption is no longer readable; it is clipped instead.
constexpr qreal SmallestPointSize = 6.0;
// From 12 points down to 6 this makes at most 24 steps, each a full new layout.
constexpr qreal PointSizeStep = 0.25;
} // namespace

ThreeDPanel::ThreeDPanel(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Button);
    setForegroundRole(QPalette::ButtonText);
    // Qt fills the widget with the Button colour before paintEvent(), which itself draws no
    // background; the border is simply that fill left uncovered.
    setAutoFillBackground(true);
}

ThreeDPanel::ThreeDPanel(const QString &caption, QWidget *parent)
    : ThreeDPanel(parent)
{
    setCaption(caption);
}

void ThreeDPanel::setCaption(const QString &caption)
{
    // An unchanged caption causes neither a repaint nor an accessibility event.
    if (caption == m_caption)
        return;
    m_caption = caption;
    setAccessibleName(caption);
    // repaint() draws before returning, where update() would wait for the event loop; a caption
    // set during long work would then not show. A hidden panel is painted when it is shown.
    if (isVisible())
        repaint();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void ThreeDPanel::setFaceColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Button, color);
    setPalette(colours);
}

void ThreeDPanel::setCaptionColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, color);
    setPalette(colours);
}

void ThreeDPanel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ThreeDPanel::setBevelOuter(Bevel bevel)
{
    m_bevelOuter = bevel;
    update();
}

void ThreeDPanel::setBevelInner(Bevel bevel)
{
    m_bevelInner = bevel;
    update();
}

void ThreeDPanel::setBevelWidth(int pixels)
{
    // A negative width counts as 0, since it would push the insets outwards.
    m_bevelWidth = qMax(0, pixels);
    update();
}

void ThreeDPanel::setBorderWidth(int pixels)
{
    m_borderWidth = qMax(0, pixels);
    update();
}

// With the defaults the inset is 3 + 1 + 1 = 5, so a 40 by 20 panel leaves 30 by 10 for the
// caption. An absent bevel takes no room.
QRect ThreeDPanel::captionRect() const
{
    int inset = m_borderWidth;
    if (m_bevelOuter != None)
        inset += m_bevelWidth;
    if (m_bevelInner != None)
        inset += m_bevelWidth;
    return rect().adjusted(inset, inset, -inset, -inset);
}

// Works in two passes: the lines are first broken and stacked from 0, then moved to their aligned
// place once the total height is known. Sets `fits` to false when a line is too wide or the stack
// too high, but still returns the lines.
QList<ThreeDPanel::Line> ThreeDPanel::layOut(const QFont &font, bool *fits) const
{
    const QRectF area = captionRect();
    const QFontMetricsF metrics(font);
    QTextLayout layout(m_caption, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);

    QList<Line> lines;
    bool wide = false;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        // The blank a line was broken at belongs to neither line on the screen.
        const QString text = m_caption.mid(line.textStart(), line.textLength()).trimmed();
        const qreal width = metrics.horizontalAdvance(text);
        // Word wrap does not split a word, so one longer than the area stays on an overwide line
        // and is noticed here.
        wide = wide || width > area.width();
        lines.append({ text, QRectF(0, height, width, metrics.height()) });
        height += metrics.lineSpacing();
    }
    layout.endLayout();
    if (!lines.isEmpty())
        height = lines.last().rect.bottom();

    // Without a vertical flag the text stays at the top, and without a horizontal one at the left.
    // Text higher than the area gets a negative offset when centred and sticks out equally above
    // and below.
    qreal top = area.top();
    if (m_alignment & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    else if (m_alignment & Qt::AlignBottom)
        top += area.height() - height;
    for (Line &line : lines) {
        qreal left = area.left();
        if (m_alignment & Qt::AlignHCenter)
            left += (area.width() - line.rect.width()) / 2;
        else if (m_alignment & Qt::AlignRight)
            left += area.width() - line.rect.width();
        line.rect.moveTo(left, top + line.rect.top());
    }
    *fits = !wide && height <= area.height();
    return lines;
}

QList<ThreeDPanel::Line> ThreeDPanel::captionLines(QFont *usedFont) const
{
    QFont shrunk = font();
    bool fits = false;
    QList<Line> lines = layOut(shrunk, &fits);
    // The step is tested before it is taken, so the size never drops below the limit. A font set
    // in pixels reports a point size of -1 and is therefore laid out once, unshrunk.
    while (!fits && shrunk.pointSizeF() - PointSizeStep >= SmallestPointSize) {
        shrunk.setPointSizeF(shrunk.pointSizeF() - PointSizeStep);
        lines = layOut(shrunk, &fits);
    }
    if (usedFont)
        *usedFont = shrunk;
    return lines;
}

// Draws one ring per pixel of bevel width, moving inwards on its own copy of the rectangle, and
// stops early when no room is left. Anything but Raised is drawn as inset, so callers must rule
// out None first.
void ThreeDPanel::drawBevel(QPainter &painter, QRect rect, Bevel bevel) const
{
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor topLeft = bevel == Raised ? light : dark;
    const QColor bottomRight = bevel == Raised ? dark : light;
    for (int i = 0; i < m_bevelWidth && rect.width() > 1 && rect.height() > 1; ++i) {
        painter.setPen(topLeft);
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(bottomRight);
        // Drawn second, so this colour wins at the two shared corners.
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        rect.adjust(1, 1, -1, -1);
    }
}

void ThreeDPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRect frame = rect();
    if (m_bevelOuter != None) {
        drawBevel(painter, frame, m_bevelOuter);
        frame.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);
    }
    frame.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    if (m_bevelInner != None)
        drawBevel(painter, frame, m_bevelInner);

    QFont used;
    const QList<Line> lines = captionLines(&used);
    painter.setFont(used);
    painter.setPen(palette().color(QPalette::ButtonText));
    // Cuts off text that is still too large at the smallest size, keeping it off the bevels.
    painter.setClipRect(captionRect());
    const qreal ascent = QFontMetricsF(used).ascent();
    for (const Line &line : lines)
        painter.drawText(QPointF(line.rect.left(), line.rect.top() + ascent), line.text);
}

void ThreeDPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit doubleClicked();
    // Accepted, so the double click does not go on to the parent widget.
    event->accept();
}
