#pragma once

#include "Forms.h"
#include "MainWindow.h"
#include "ScriptedRunTime.h"

#include <QTest>

// Shows the card window through the forms registry, as the program does, on the card file in
// the scripted program folder, and waits until it is active and the two start-up keys have
// moved the grid down and back. Returns nullptr when it did not come up.
[[nodiscard]] inline MainWindow *openCardWindow(ScriptedRunTime &runTime)
{
    Forms::instance().define(FormName::frmKE_VORNS, [] { return new MainWindow; });
    auto *window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
    if (!window || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    window->activateWindow();
    const bool ready = QTest::qWaitForWindowActive(window)
        && QTest::qWaitFor([&runTime] { return runTime.pointerHistory.size() >= 5; });
    return ready ? window : nullptr;
}
