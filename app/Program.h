#pragma once

// Tells the forms registry how to create each of the program's windows, and how a screen
// reader is to see them.
void defineForms();

// Where the user cannot write beside the program, makes the user's data folder (0700) and a
// fresh card file in it (0600) on the first start.
void prepareCardFile();

// Runs the start-up sequence: the splash's Load builds and shows the main window.
// Prepares the card file first.
void startProgram();
