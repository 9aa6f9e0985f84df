#pragma once

#include "RecordStore.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

// The grid's view of the record set: Name and Phone of each record, read-only. Rows are read
// from the store a page at a time as the view asks for them, so a table of any size costs
// only what is on screen.
class RecordGridModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordGridModel)
public:
    enum Column { NameColumn, PhoneColumn, ColumnCount };

    explicit RecordGridModel(RecordStore *store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    static constexpr int PageSize = 64;
    static constexpr int MaxPages = 16;

    const RecordStore::GridRow *row(int position) const;
    void forgetFrom(qint64 position);
    void onReset();
    void onInserted(qint64 position);
    void onRemoved(qint64 position);
    void onChanged(qint64 position);

    RecordStore *m_store;
    int m_rows = 0;
    mutable QHash<qint64, QVector<RecordStore::GridRow>> m_pages;
    mutable QList<qint64> m_recent; // pages, most recently used last
};
