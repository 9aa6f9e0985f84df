#pragma once

#include <QWidget>

class QLabel;
class RecordStore;

// Data1's navigation bar: first, previous, next and last record, with the store's caption
// between them. It takes no keyboard focus.
class DataControl : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataControl)
public:
    explicit DataControl(RecordStore *store, QWidget *parent = nullptr);

    QString caption() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Button;
    static constexpr qreal MinimumPoints = 6.0;

    void fitCaption();

    RecordStore *m_store;
    QLabel *m_caption;
    QList<Button *> m_buttons;
};
