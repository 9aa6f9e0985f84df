#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

// The look of a 3-D panel: an outer and an inner bevel, each raised, inset or absent, a border
// between them, and a caption that wraps at blanks inside them. It never takes the focus.
class SSPanelLook : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SSPanelLook)
public:
    enum Bevel { None, Raised, Inset };
    struct Line
    {
        QString text;
        QRectF rect;
    };

    explicit SSPanelLook(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    void setAlignment(Qt::Alignment alignment);
    void setBevelOuter(Bevel bevel);
    void setBevelInner(Bevel bevel);
    void setBevelWidth(int pixels);
    void setBorderWidth(int pixels);

    // Inside both bevels and the border.
    QRect captionRect() const;
    // The caption's lines as drawn, placed by the alignment. When a word or the lines do not fit
    // at the panel's font, a smaller one is used: clipping would hide part of the answer.
    QList<Line> captionLines(QFont *usedFont = nullptr) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<Line> layOut(const QFont &font, bool *fits) const;
    void drawBevel(QPainter &painter, QRect rect, Bevel bevel) const;

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    Bevel m_bevelOuter = Raised;
    Bevel m_bevelInner = None;
    int m_bevelWidth = 1;
    int m_borderWidth = 3;
};
