#pragma once

#include <QRawFont>
#include <QStyledItemDelegate>

// Draws the grid's cells. Paging through a large card file shows new rows on every key press,
// so each cell's text is laid out afresh each time; for text that needs no shaping (Latin,
// Greek, Cyrillic letters, digits and punctuation without combining marks) the glyphs are
// placed straight from the font, which costs a fraction of a full text layout. Anything else
// goes the usual way.
class GridCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GridCellDelegate)
public:
    explicit GridCellDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // Whether the text can be drawn glyph by glyph without shaping.
    static bool isSimpleText(const QString &text);

private:
    bool paintSimple(QPainter *painter, const QStyleOptionViewItem &option,
                     const QString &text) const;

    mutable QFont m_font;
    mutable QRawFont m_rawFont;
};
