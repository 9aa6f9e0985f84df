#pragma once

#include <QColor>
#include <QWidget>

// A 3-D panel: a raised outer bevel, a gap of the face colour and an inset inner bevel, with a
// caption centred across and down. Its caption can be set while the program runs and is
// redrawn at once.
class ThreeDPanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreeDPanel)
public:
    enum Bevel { None, Inset, Raised };

    explicit ThreeDPanel(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);

    void setFaceColor(const QColor &color);
    void setCaptionColor(const QColor &color);
    // Widths in pixels, as the panel draws them.
    void setBevels(Bevel outer, Bevel inner, int bevelWidth = 1, int borderWidth = 3);
    // Long captions wrap at blanks onto centred lines.
    void setWordWrap(bool wrap);

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void drawBevel(QPainter &painter, QRect rect, Bevel bevel) const;

    QString m_caption;
    QColor m_face;
    QColor m_captionColor;
    Bevel m_outer = Raised;
    Bevel m_inner = Inset;
    int m_bevelWidth = 1;
    int m_borderWidth = 3;
    bool m_wordWrap = false;
};
