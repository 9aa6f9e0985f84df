#pragma once

#include "RecordStore.h"

#include <QWidget>

class QLabel;

// Data1's navigation bar: first, previous, next and last record, with the position text
// between them. It takes no keyboard focus. It raises the store's Error event as its own and
// shows the error's text itself when the handlers leave Response at 1.
class DataControl : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataControl)
public:
    explicit DataControl(RecordStore *store, QWidget *parent = nullptr);

    QString caption() const;
    // The position text, set by the Reposition handler.
    void setCaption(const QString &caption);

signals:
    void error(RecordStore::Error dataErr, int *response);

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
