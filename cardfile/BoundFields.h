#pragma once

#include "RecordStore.h"

#include <QObject>

class QLineEdit;
class QPlainTextEdit;

// Binds text boxes to fields of the store's current record: each box shows its field when a
// record becomes current, and every change to its text, typed or set by the program, goes
// into the store's edit buffer (and so sets the changed flag).
class BoundFields : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoundFields)
public:
    explicit BoundFields(RecordStore *store, QObject *parent = nullptr);

    void bind(QLineEdit *box, RecordStore::Field field);
    void bind(QPlainTextEdit *box, RecordStore::Field field);

private:
    void show();

    RecordStore *m_store;
    QList<QPair<QLineEdit *, RecordStore::Field>> m_lines;
    QList<QPair<QPlainTextEdit *, RecordStore::Field>> m_texts;
    bool m_showing = false;
};
