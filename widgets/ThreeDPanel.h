#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

// A 3-D panel: an outer and an inner bevel, each raised, inset or absent, a border of the face
// colour between them, and a caption placed by its alignment (centred unless told otherwise)
// that wraps at blanks. The caption can be set while the program runs and is redrawn at once.
// The face and caption colours are the palette's Button and ButtonText. It takes no focus.
class ThreeDPanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreeDPanel)
public:
    enum Bevel { None, Raised, Inset };
    struct Line
    {
        QString text;
        QRectF rect;
    };

    explicit ThreeDPanel(QWidget *parent = nullptr);
    explicit ThreeDPanel(const QString &caption, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    void setAlignment(Qt::Alignment alignment);

    void setFaceColor(const QColor &color);
    void setCaptionColor(const QColor &color);

    // Widths in pixels. A new panel has a raised outer bevel, an inset inner one, bevel width
    // 1 and border width 3.
    void setBevelOuter(Bevel bevel);
    void setBevelInner(Bevel bevel);
    void setBevelWidth(int pixels);
    void setBorderWidth(int pixels);

    // Inside both bevels and the border.
    QRect captionRect() const;
    // The caption's lines as drawn. When a word or the lines do not fit at the panel's font, a
    // smaller one is used down to 6 points: clipping would hide part of the text.
    QList<Line> captionLines(QFont *usedFont = nullptr) const;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QList<Line> layOut(const QFont &font, bool *fits) const;
    void drawBevel(QPainter &painter, QRect rect, Bevel bevel) const;

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    Bevel m_bevelOuter = Raised;
    Bevel m_bevelInner = Inset;
    int m_bevelWidth = 1;
    int m_borderWidth = 3;
};
