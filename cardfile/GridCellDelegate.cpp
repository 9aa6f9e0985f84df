/*
 * Paints each grid cell by one of two routes. paint() fetches the display text, and text that
 * passes isSimpleText() goes to paintSimple(), which places the glyphs itself. When either one
 * says no, the base class paints the cell. The raw font is kept between calls, so a run of cells
 * in one font builds it once.
 */
#include "GridCellDelegate.h"

#include <QGlyphRun>
#include <QPainter>

GridCellDelegate::GridCellDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

bool GridCellDelegate::isSimpleText(const QString &text)
{
    for (const QChar c : text) {
        // Below the Armenian block every script is drawn one glyph a character; combining
        // marks, controls and surrogates need the full layout.
        if (c.unicode() >= 0x0530 || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)
            || c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing
            || c.category() == QChar::Mark_SpacingCombining)
            return false;
    }
    // Empty text ends here too and counts as simple; paintSimple() then has no glyphs to place but
    // still fills the background of a selected cell.
    return true;
}

void GridCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // paintSimple() returns false only before its first drawing call, so the base class never
    // paints over a half-drawn cell.
    if (isSimpleText(text) && paintSimple(painter, option, text))
        return;
    QStyledItemDelegate::paint(painter, option, index);
}

bool GridCellDelegate::paintSimple(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QString &text) const
{
    if (option.font != m_font || !m_rawFont.isValid()) {
        m_font = option.font;
        m_rawFont = QRawFont::fromFont(m_font);
    }
    if (!m_rawFont.isValid())
        return false;
    QVector<quint32> glyphs = m_rawFont.glyphIndexesForString(text);
    if (glyphs.contains(0))
        return false; // a character this font lacks: let the full layout find a fallback font
    QVector<QPointF> advances = m_rawFont.advancesForGlyphIndexes(glyphs);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));

    // Text inset as the usual cell draws it, cut short with an ellipsis when too wide.
    const int margin = 3;
    const QRectF area = QRectF(option.rect).adjusted(margin, 0, -margin, 0);
    qreal width = 0;
    for (const QPointF &advance : qAsConst(advances))
        width += advance.x();
    // Glyphs are kept while they and the ellipsis still fit. With 50 pixels, glyphs of 8 and an
    // ellipsis of 10, five stay (40 + 10 = 50); a sixth would need 58. A font without an ellipsis
    // glyph gives a plain cut.
    if (width > area.width()) {
        const QVector<quint32> dots = m_rawFont.glyphIndexesForString(QStringLiteral("\u2026"));
        const qreal dotsWidth =
                dots.value(0) ? m_rawFont.advancesForGlyphIndexes(dots).value(0).x() : 0;
        width = 0;
        int kept = 0;
        while (kept < glyphs.size() && width + advances[kept].x() + dotsWidth <= area.width())
            width += advances[kept++].x();
        glyphs.resize(kept);
        advances.resize(kept);
        if (dots.value(0)) {
            glyphs.append(dots.first());
            advances.append(QPointF(dotsWidth, 0));
        }
    }
    QVector<QPointF> positions;
    positions.reserve(glyphs.size());
    // Centres ascent plus descent in the cell: at height 20, ascent 12 and descent 4 the baseline
    // lies 14 below the top, leaving 2 pixels above and below.
    const qreal baseline = area.top() + (area.height() + m_rawFont.ascent() - m_rawFont.descent()) / 2;
    qreal x = area.left();
    for (const QPointF &advance : qAsConst(advances)) {
        positions.append(QPointF(x, baseline));
        x += advance.x();
    }
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    // The painter is shared with the cells drawn next, so the clip and pen set here must not
    // outlast this one.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                         : QPalette::Text));
    painter->drawGlyphRun(QPointF(), run);
    painter->restore();
    return true;
}
