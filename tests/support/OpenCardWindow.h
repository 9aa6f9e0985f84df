#pragma once

#include "DataControl.h"
#include "DataGrid.h"
#include "Forms.h"
#include "MainWindow.h"
#include "ScriptedRunTime.h"

#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

// Shows the card window through the forms registry, as the program does, on the card file in
// the scripted program folder, and waits until it is ready for the user: active, the start-up
// keys delivered, the first record shown in the boxes, the navigation bar and the grid
// ("Record 0 of 0" and empty boxes for an empty table), and the pointer normal again. Returns
// nullptr when it did not come up so.
[[nodiscard]] inline MainWindow *openCardWindow(ScriptedRunTime &runTime)
{
    Forms::instance().define(FormName::frmKE_VORNS, [] { return new MainWindow; });
    auto *window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
    if (!window || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    // The start-up keys were queued while the window loaded; a call queued now runs after them.
    const auto keysDelivered = std::make_shared<bool>(false);
    QTimer::singleShot(0, window, [keysDelivered] { *keysDelivered = true; });
    const auto *name = window->findChild<QLineEdit *>(QStringLiteral("txtFields0"));
    const auto *bar = window->findChild<DataControl *>(QStringLiteral("Data1"));
    const auto *grid = window->findChild<DataGrid *>(QStringLiteral("DBGrid"));
    if (!name || !bar || !grid)
        return nullptr;
    const RecordStore *store = window->store();
    const bool ready = QTest::qWaitFor([&] {
        if (!*keysDelivered || runTime.pointer != PointerDefault)
            return false;
        const qint64 count = store->recordCount();
        if (count == 0)
            return bar->caption() == QLatin1String("Record 0 of 0") && name->text().isEmpty();
        return store->absolutePosition() == 0
            && bar->caption() == QStringLiteral("Record 1 of %1").arg(count)
            && name->text() == store->field(RecordStore::Name)
            && grid->view()->currentIndex().row() == 0;
    });
    return ready ? window : nullptr;
}
