#pragma once

#include <QtGlobal>

// The help routines. InitHelp runs once, as the main window's first Load step; the others send
// the help engine a command with the owner window and the help file set then. None reports
// back: whatever the engine says is all the user sees.
void InitHelp(quintptr ownerWindow);
void ShowHelpContents();
void ShowHelpContext(qint32 contextId);
void QuitHelp();

// The help file's path for a program folder: blanks trimmed, then a separator is added unless
// the folder already ends in one.
QString helpPathFor(const QString &programFolder);
