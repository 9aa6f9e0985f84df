#pragma once

#include <QIcon>
#include <Qt>

// The window icons, drawn in code: 32 x 32 in the few flat colours of the old icon palette.
namespace FormIcons {

QIcon calendar();

// A fixed single border: not resizable, no minimise or maximise button, a close box.
inline Qt::WindowFlags fixedSingle()
{
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint;
}

} // namespace FormIcons
