#pragma once

// Tells the forms registry how to create each of the program's windows, and how a screen
// reader is to see them.
void defineForms();

// Runs the start-up sequence: the splash's Load builds and shows the main window.
void startProgram();
