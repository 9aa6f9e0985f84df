#pragma once

#include <QString>

#include <functional>

// Where the card file lives. A program folder the user can write (a build folder, an unpacked
// folder) keeps orvel1.mdb beside the program. A program installed where users cannot write
// keeps each user's card file in that user's data folder: $XDG_DATA_HOME/trovask, or
// ~/.local/share/trovask when XDG_DATA_HOME is unset, empty or not an absolute path.
// canWrite tells whether the user may create files in a folder; tests pass their own.
QString cardFolderFor(const QString &programFolder,
    const std::function<bool(const QString &)> &canWrite, const QString &dataHome,
    const QString &home);

// Whether this process may create and rename files in the folder (access(2) with W_OK|X_OK).
bool folderIsWritable(const QString &folder);

// Makes the data folder on the first start, readable by its owner only (0700); a folder that
// is there already is left as the user has it. False when it cannot be made.
bool makePrivateFolder(const QString &folder);
