/*
 * Times what a user does with a card file, through the real store and, for reading, a real grid on
 * the screen. Each figure comes from medianMs, given a step to time and mostly a second function
 * that brings the store back to where the step starts. The outcome is checked after the runs, and
 * a wrong one goes into figures->failure. The write figures depend on each other: the deletes take
 * away the cards that the adds put in.
 */
#include "StoreBench.h"

#include "BenchReport.h"
#include "DataGrid.h"
#include "RecordStore.h"
#include "Twips.h"

#include <QApplication>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// The position text, as the program's Reposition handler writes it.
void followCaption(RecordStore *store)
{
    // Positions count from 0 and the caption from 1. The store is also the connection's context,
    // so the connection ends with it.
    QObject::connect(store, &RecordStore::reposition, store, [store] {
        store->setCaption(QStringLiteral("Record %1 of %2")
                                  .arg(store->absolutePosition() + 1)
                                  .arg(store->recordCount()));
    });
}

// Sets the store up without reading anything; the caller's refresh does that. The caption is
// connected first, so that it follows the first reposition too.
std::unique_ptr<RecordStore> openStore(const QString &path)
{
    auto store = std::make_unique<RecordStore>();
    store->setDatabaseName(path);
    followCaption(store.get());
    return store;
}

// What the user would see settle: the grid repainted after the store moved.
void settle()
{
    QCoreApplication::processEvents();
}

} // namespace

void StoreBench::measureReads(const QString &path, qint64 records, StoreFigures *figures)
{
    const QString first = QStringLiteral("Record 1 of %1").arg(records);
    std::unique_ptr<RecordStore> opened;
    // Gathers over the runs: one wrong caption keeps it false.
    bool exact = true;
    figures->openRefreshMs = BenchReport::medianMs(
            5,
            [&] {
                opened->refresh();
                exact = exact && opened->caption() == first;
            },
            [&] {
                // The old store goes before the new one is made; assigning alone would have both
                // alive for a moment.
                opened.reset();
                opened = openStore(path);
            });
    opened.reset();
    if (!exact) {
        figures->failure = QStringLiteral("open + Refresh did not show \"%1\"").arg(first);
        return;
    }

    auto store = openStore(path);
    if (!store->refresh()) {
        figures->failure = RecordStore::errorText(store->lastError());
        return;
    }
    // Declared after the store, so it is destroyed first, while the store it points to still
    // exists.
    DataGrid grid(store.get());
    grid.resize(Twips::size(4215, 2775));
    grid.setCaption(QStringLiteral("CONTACTS"));
    grid.show();
    grid.view()->setFocus();
    settle();

    // Asks for the position and the count inside the timed step, so a store that put off working
    // them out would pay for it there.
    qint64 seen = 0;
    const auto readBack = [&] { seen = store->absolutePosition() + store->recordCount(); };
    figures->moveLastMs = BenchReport::medianMs(
            9,
            [&] {
                store->navigate(RecordStore::ActionMoveLast);
                settle();
                readBack();
            },
            [&] { store->navigate(RecordStore::ActionMoveFirst); settle(); });
    // The last of 1000 cards stands at position 999. The checks further down write only when no
    // failure is noted yet, so the first one is kept.
    if (store->absolutePosition() != records - 1)
        figures->failure = QStringLiteral("MoveLast did not reach the last record");
    figures->moveFirstMs = BenchReport::medianMs(
            9,
            [&] {
                store->navigate(RecordStore::ActionMoveFirst);
                settle();
                readBack();
            },
            [&] { store->navigate(RecordStore::ActionMoveLast); settle(); });

    // The user brings the middle rows into view and clicks one: the store follows the grid.
    QTableView *view = grid.view();
    const int middle = int(records / 2);
    figures->gridJumpMs = BenchReport::medianMs(
            9,
            [&] {
                const QModelIndex target = view->model()->index(middle, 0);
                // Scrolling has to come first, because visualRect gives the row's place in the
                // view as it is scrolled now.
                view->scrollTo(target, QAbstractItemView::PositionAtCenter);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  view->visualRect(target).center());
                settle();
                readBack();
            },
            [&] { store->navigate(RecordStore::ActionMoveFirst); settle(); });
    if (store->absolutePosition() != middle && figures->failure.isEmpty())
        figures->failure = QStringLiteral("the grid jump did not reach the middle record");

    figures->gridPagesMs = BenchReport::medianMs(
            3,
            [&] {
                // Settling after each key has every page painted, instead of several key presses
                // sharing one repaint.
                for (int page = 0; page < GridPages; ++page) {
                    QTest::keyClick(view, Qt::Key_PageDown);
                    settle();
                }
                readBack();
            },
            [&] { store->navigate(RecordStore::ActionMoveFirst); settle(); });
    if (store->absolutePosition() <= 0 && figures->failure.isEmpty())
        figures->failure = QStringLiteral("paging did not move the grid");
    Q_UNUSED(seen);
}

// `records` is the number of cards before the call, and the table should hold that many again at
// the end.
void StoreBench::measureWrites(const QString &path, qint64 records, StoreFigures *figures)
{
    auto store = openStore(path);
    if (!store->refresh()) {
        figures->failure = RecordStore::errorText(store->lastError());
        return;
    }
    bool ok = true;
    figures->addUpdateMs = BenchReport::medianMs(31, [&] {
        // The call stands before `&& ok`, so it still runs after an earlier failure; the other way
        // round, the remaining writes would be skipped.
        ok = store->addNew() && ok;
        store->setField(RecordStore::Name, QStringLiteral("Bench, New Card"));
        store->setField(RecordStore::Phone, QStringLiteral("(555) 010-0000"));
        store->setField(RecordStore::UpDate, QStringLiteral("1/2/2025"));
        ok = store->updateRecord() && ok;
    });
    int edit = 0;
    // The change is made in the preparation, and the timed moveNext is what saves it. With 1000
    // records the edits go to positions 500, 501 and so on, so each run changes a different card.
    figures->saveOnLeavingMs = BenchReport::medianMs(
            31, [&] { ok = store->moveNext() && ok; },
            [&] {
                store->moveTo(records / 2 + edit);
                store->setField(RecordStore::Memo,
                                QStringLiteral("changed on leaving %1").arg(++edit));
            });
    // Each run deletes one of the cards added above, the last in the table.
    figures->deleteMovePreviousMs = BenchReport::medianMs(
            31,
            [&] {
                // The preparation moves to the last card, so the delete hits an added one and
                // movePrevious then leaves the deleted place. The run count has to equal that of
                // the adds: fewer would leave cards behind, more would delete original ones.
                ok = store->deleteRecord() && ok;
                ok = store->movePrevious() && ok;
            },
            [&] { store->moveLast(); });
    // 31 adds and 31 deletes cancel out, so any other count means that a write went missing, even
    // if no call reported it.
    if (store->recordCount() != records || !ok)
        figures->failure = QStringLiteral("a write failed: %1")
                                   .arg(RecordStore::errorText(store->lastError()));
    store->close();
}
