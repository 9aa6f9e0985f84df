#pragma once

#include <QWidget>

// A captioned frame: an inset frame line with the caption set into its top edge at the left.
// It takes no focus; controls placed over it are its neighbours, not its children.
class ThreeDFrame : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreeDFrame)
public:
    explicit ThreeDFrame(const QString &caption, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};
