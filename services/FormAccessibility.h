#pragma once

// How a screen reader sees the program's windows: each window of the program's own is a
// frame, or a dialog while it is shown modally, named by its title; a plain frame drawn around
// controls inside a window is a panel there, not a second window. Call once, with the
// application up, before the first window is shown.
void installFormAccessibility();
