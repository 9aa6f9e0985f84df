#pragma once

#include "RecordStore.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QSet>

// The grid's view of the record set: Name and Phone of each record, read-only. Rows are read
// from the store a page at a time as the view asks for them, so a table of any size costs
// only what is on screen and a bounded cache of pages around it.
class RecordGridModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordGridModel)
public:
    enum Column { NameColumn, PhoneColumn, ColumnCount };

    static constexpr int PageSize = 64;
    // What the cached pages may hold, in bytes of text and row overhead.
    static constexpr qsizetype CacheBudget = 512 * 1024;

    explicit RecordGridModel(RecordStore *store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    qsizetype cachedPages() const { return m_pages.count(); }
    qsizetype cacheCost() const { return m_pages.totalCost(); }

private:
    using Page = QVector<RecordStore::GridRow>;

    const RecordStore::GridRow *row(int position) const;
    void reportUnreadable(qint64 page, int error) const;
    void forgetFrom(qint64 position);
    void onReset();
    void onInserted(qint64 position);
    void onRemoved(qint64 position);
    void onChanged(qint64 position);

    RecordStore *m_store;
    int m_rows = 0;
    // Least recently used pages go first; a page's cost is what it holds.
    mutable QCache<qint64, Page> m_pages;
    // Pages that could not be read and have been reported: told once, read again each time.
    mutable QSet<qint64> m_unreadable;
};
