#pragma once

#include <QWidget>

// A 3-D panel: a raised outer bevel, a border, an inset inner bevel and a centred caption.
// Face and caption colours are the palette's Window and WindowText; the caption uses the font.
class InfoBevelPanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InfoBevelPanel)
public:
    explicit InfoBevelPanel(const QString &caption, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);

    void setBevelWidth(int pixels);
    void setBorderWidth(int pixels);

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QString m_caption;
    int m_bevelWidth = 1;
    int m_borderWidth = 3;
};
