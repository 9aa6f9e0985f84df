#pragma once

#include <QIcon>

// The card file's icon: an index card on a dark blue ground, 32 x 32 in 16 colours. The main
// window and the price list carry it.
QIcon programIcon();
