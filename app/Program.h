#pragma once

// Tells the forms registry how to create each of the program's windows.
void defineForms();

// Runs the start-up sequence: the splash's Load builds and shows the main window.
void startProgram();
