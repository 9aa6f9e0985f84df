#include "DataGrid.h"
#include "FaultVfs.h"
#include "Forms.h"
#include "MainWindow.h"
#include "OpenCardWindow.h"
#include "RecordCommands.h"
#include "RecordGridModel.h"
#include "RecordStore.h"
#include "ScriptedRunTime.h"
#include "TempCardFile.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTableView>
#include <QTest>

Q_DECLARE_METATYPE(FaultVfs::Mode)

namespace {

QString nameAt(const RecordGridModel &model, int row)
{
    return model.index(row, RecordGridModel::NameColumn).data().toString();
}

// Every name the model shows, read row by row as a view would.
QStringList shown(const RecordGridModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << nameAt(model, row);
    return names;
}

QStringList cards(int from, int to)
{
    QStringList names;
    for (int n = from; n <= to; ++n)
        names << QStringLiteral("Card %1").arg(n);
    return names;
}

} // namespace

// The grid's model over the record store: what it shows after every change the store makes,
// its page cache, and a page that cannot be read.
class TestRecordGridModel : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        FaultVfs::setReadsFail(false);
        Forms::instance().reset();
    }

    void followsEveryChangeOfTheStore()
    {
        TempCardFile file;
        // Several pages, so that a change in the middle leaves pages before it cached.
        QVERIFY(file.fill(QStringLiteral("Contacts"), 300));
        QVERIFY(file.fill(QStringLiteral("Sources"), 5, QStringLiteral("Source ")));
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        RecordGridModel model(&store);
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList expected = cards(1, 300);
        QCOMPARE(shown(model), expected);

        // Each step runs on a model that has every page cached.
        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, QStringLiteral("Added"));
        QVERIFY(store.updateRecord());
        expected << QStringLiteral("Added");
        QCOMPARE(shown(model), expected);

        QVERIFY(store.moveTo(100));
        QVERIFY(store.deleteRecord());
        expected.removeAt(100);
        QCOMPARE(shown(model), expected);

        QVERIFY(store.moveTo(0));
        QVERIFY(store.deleteRecord());
        expected.removeAt(0);
        QCOMPARE(shown(model), expected);

        QVERIFY(store.moveTo(200));
        store.setField(RecordStore::Name, QStringLiteral("Renamed"));
        QVERIFY(store.updateRecord());
        expected[200] = QStringLiteral("Renamed");
        QCOMPARE(shown(model), expected);

        // Saved on leaving: the row changes as the store moves on.
        store.setField(RecordStore::Name, QStringLiteral("Left"));
        QVERIFY(store.moveLast());
        expected[200] = QStringLiteral("Left");
        QCOMPARE(shown(model), expected);

        QVERIFY(store.refresh());
        QCOMPARE(shown(model), expected);

        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(store.refresh());
        QCOMPARE(shown(model),
            (QStringList { "Source 1", "Source 2", "Source 3", "Source 4", "Source 5" }));

        store.setRecordSource(QStringLiteral("Skiptracing"));
        QVERIFY(store.refresh());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, QStringLiteral("First skip"));
        QVERIFY(store.updateRecord());
        QCOMPARE(shown(model), QStringList { "First skip" });
        QVERIFY(store.deleteRecord());
        QCOMPARE(model.rowCount(), 0);

        store.setRecordSource(QStringLiteral("Missing"));
        QVERIFY(!store.refresh());
        QCOMPARE(model.rowCount(), 0);
        store.setRecordSource(QStringLiteral("Contacts"));
        QVERIFY(store.refresh());
        QCOMPARE(shown(model), expected);
    }

    void pagesAreReadWhenAskedForAndServedFromTheCache()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 20000));
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        RecordGridModel model(&store);
        // Knowing the rows and their headers reads no page.
        QCOMPARE(model.rowCount(), 20000);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model.cachedPages(), 0);

        // The first row asked for reads its page, and only that one.
        const int first = 2500 - 2500 % RecordGridModel::PageSize;
        QCOMPARE(nameAt(model, 2500), QStringLiteral("Card 2501"));
        QCOMPARE(model.cachedPages(), 1);

        // A row of another page, with the disk failing every read: it is read from the file,
        // fails, shows blank and is kept out of the cache; asked again, it is read again.
        FaultVfs::setReadsFail(true);
        const int failedBefore = FaultVfs::failedReads();
        QCOMPARE(nameAt(model, 1000), QString());
        const int failedOnce = FaultVfs::failedReads();
        QVERIFY(failedOnce > failedBefore);
        QCOMPARE(model.cachedPages(), 1);
        QCOMPARE(nameAt(model, 1000), QString());
        QVERIFY(FaultVfs::failedReads() > failedOnce);
        QCOMPARE(model.cachedPages(), 1);

        FaultVfs::setReadsFail(false);
        QCOMPARE(nameAt(model, 1000), QStringLiteral("Card 1001"));
        QCOMPARE(model.cachedPages(), 2);

        // The rows of a held page come from the cache, not from the store: with the model no
        // longer told of changes, a record renamed in the file still shows its old name on a
        // held page, and its new one once the page is read afresh.
        QObject::disconnect(&store, nullptr, &model, nullptr);
        QVERIFY(store.moveTo(first + 10));
        store.setField(RecordStore::Name, QStringLiteral("Renamed"));
        QVERIFY(store.updateRecord());
        for (int row = first; row < first + RecordGridModel::PageSize; ++row)
            QCOMPARE(nameAt(model, row), QStringLiteral("Card %1").arg(row + 1));
        QCOMPARE(model.cachedPages(), 2);
        // Reading every other page evicts it.
        for (int row = 0; row < 20000; row += RecordGridModel::PageSize) {
            if (row != first)
                QCOMPARE(nameAt(model, row), QStringLiteral("Card %1").arg(row + 1));
        }
        QVERIFY(model.cachedPages() < 20000 / RecordGridModel::PageSize);
        QCOMPARE(nameAt(model, first + 10), QStringLiteral("Renamed"));
    }

    void thePageCacheStaysWithinItsBudget_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("nameLength");
        QTest::newRow("short names") << 20000 << 0;
        // Names another tool stored, each longer than a page's share of the budget: each page
        // costs more than the whole budget, and must still outlive the read that cached it.
        QTest::newRow("names of 20 000 characters") << 400 << 20000;
    }

    void thePageCacheStaysWithinItsBudget()
    {
        QFETCH(int, rows);
        QFETCH(int, nameLength);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), rows));
        if (nameLength > 0)
            QVERIFY(file.exec(QStringLiteral("UPDATE \"Contacts\" SET \"Name\"=\"Name\" || '|' ||"
                                             " substr(replace(hex(zeroblob(%1)), '0', 'x'), 1, %1)")
                                  .arg(nameLength)));
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        RecordGridModel model(&store);
        const int pages = (rows + RecordGridModel::PageSize - 1) / RecordGridModel::PageSize;
        qsizetype mostPages = 0;
        for (int row = 0; row < rows; ++row) {
            const QString name = nameAt(model, row);
            QCOMPARE(name.section(QLatin1Char('|'), 0, 0), QStringLiteral("Card %1").arg(row + 1));
            QCOMPARE(name.size(),
                QStringLiteral("Card %1").arg(row + 1).size()
                    + (nameLength > 0 ? nameLength + 1 : 0));
            QVERIFY2(model.cacheCost() <= RecordGridModel::CacheBudget,
                qPrintable(QStringLiteral("%1 of %2")
                               .arg(model.cacheCost())
                               .arg(RecordGridModel::CacheBudget)));
            mostPages = qMax(mostPages, model.cachedPages());
        }
        QVERIFY2(mostPages < pages, "the cache held every page it was shown");
        if (nameLength > 0)
            QCOMPARE(mostPages, 1);
        qInfo("%s: %d pages read, at most %lld held", QTest::currentDataTag(), pages,
            qlonglong(mostPages));
    }

    void evictionKeepsEveryRowRight()
    {
        // Far-apart rows, each on a page the cache no longer holds, between reads of one row
        // that stays cached: every read evicts a page while another is in use. Keeping a
        // reference into the cache across an eviction once showed other pages' rows and
        // crashed the grid while paging.
        const int rows = 20000;
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), rows));
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        RecordGridModel model(&store);
        int evictions = 0;
        for (int step = 0; step < 3000; ++step) {
            const int far = int((qint64(step) * 7919) % rows);
            const qsizetype before = model.cachedPages();
            QCOMPARE(nameAt(model, far), QStringLiteral("Card %1").arg(far + 1));
            evictions += model.cachedPages() <= before ? 1 : 0;
            QCOMPARE(nameAt(model, 5), QStringLiteral("Card 6"));
            QCOMPARE(model.index(far, RecordGridModel::PhoneColumn).data().toString(),
                QStringLiteral("555-01%1").arg((far + 1) % 100, 2, 10, QLatin1Char('0')));
        }
        qInfo("%d of 3000 far reads evicted a page", evictions);
        QVERIFY2(evictions > 1000, "the reads did not make the cache evict");
    }

    void anUnreadablePageIsToldOnceAndReadAgain_data()
    {
        QTest::addColumn<FaultVfs::Mode>("mode");
        QTest::newRow("the disk recovers") << FaultVfs::Mode::Once;
        QTest::newRow("the disk stays broken") << FaultVfs::Mode::Persistent;
    }

    void anUnreadablePageIsToldOnceAndReadAgain()
    {
        QFETCH(FaultVfs::Mode, mode);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3000));
        ScriptedRunTime rt;
        rt.folder = file.folder();
        MainWindow *window = openCardWindow(rt);
        QVERIFY(window);
        auto *grid = window->findChild<DataGrid *>(QStringLiteral("DBGrid"));
        QTableView *view = grid->view();
        const QModelIndex far = view->model()->index(2500, RecordGridModel::NameColumn);

        // Rows far down have not been read yet: their page fails as the grid paints it.
        FaultVfs::setReadsFail(true);
        const int failedBefore = FaultVfs::failedReads();
        view->scrollTo(far, QAbstractItemView::PositionAtTop);
        view->viewport()->repaint();
        QVERIFY(FaultVfs::failedReads() > failedBefore);
        QTRY_COMPARE(rt.messages.size(), 1);
        QCOMPARE(rt.messages.first().prompt, RecordCommands::dataErrorText(RecordStore::ErrDiskIo));
        QVERIFY(far.data().toString().isEmpty());

        // Each paint reads the page again; the user is not told again.
        for (int paint = 0; paint < 3; ++paint) {
            const int failed = FaultVfs::failedReads();
            view->viewport()->repaint();
            QVERIFY(FaultVfs::failedReads() > failed);
            QCoreApplication::processEvents();
        }
        QCOMPARE(rt.messages.size(), 1);
        // The grid moved nothing.
        QCOMPARE(window->store()->absolutePosition(), 0);

        if (mode == FaultVfs::Mode::Once)
            FaultVfs::setReadsFail(false);
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(far.data().toString(),
            mode == FaultVfs::Mode::Once ? QStringLiteral("Card 2501") : QString());
        QCOMPARE(rt.messages.size(), 1);
        FaultVfs::setReadsFail(false);
        QCOMPARE(far.data().toString(), QStringLiteral("Card 2501"));
    }
};

int main(int argc, char *argv[])
{
    FaultVfs::install();
    QApplication app(argc, argv);
    TestRecordGridModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordgridmodel.moc"
