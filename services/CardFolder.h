#pragma once

#include <QString>

#include <functional>

#include <sys/types.h>

// Where the card file lives. A program folder the user may keep the card file in (a build
// folder, an unpacked folder) keeps orvel1.mdb beside the program. A program installed where
// users cannot write keeps each user's card file in that user's data folder:
// $XDG_DATA_HOME/trovask, or ~/.local/share/trovask when XDG_DATA_HOME is unset, empty or not an
// absolute path. keepsCards tells whether the card file may be kept in a folder; tests pass their
// own.
QString cardFolderFor(const QString &programFolder,
    const std::function<bool(const QString &)> &keepsCards, const QString &dataHome,
    const QString &home);

// Whether this process may create and rename files in the folder (access(2) with W_OK|X_OK).
bool folderIsWritable(const QString &folder);

// Makes the data folder on the first start, readable by its owner only (0700); a folder that
// is there already is left as the user has it. False when it cannot be made.
bool makePrivateFolder(const QString &folder);

// The card folder must be the user's own, as ssh's strict modes want a user's ~/.ssh: whoever
// else may write in it could plant orvel1.server there (and send the cards to a server of
// theirs) or put a link of theirs at orvel1.mdb (and have the cards written where it points).
enum class FolderFault {
    None,
    OthersMayWrite, // the folder or file has the write bit for everyone, sticky or not
    GroupMayWrite, // the group write bit, the group not the user's private group
    FolderNotOwned, // the folder belongs to another user
    FileIsLink, // orvel1.mdb or orvel1.server is a symbolic link
    FileNotOwned, // orvel1.mdb or orvel1.server belongs to another user
};

struct FolderVerdict
{
    FolderFault fault = FolderFault::None;
    QString path; // the folder or the file at fault
    QString who; // the other user (not owned) or the group (group write)
};

// The folder and, when they are there, orvel1.mdb and orvel1.server in it, as `user` sees them.
FolderVerdict checkCardFolder(const QString &folder, uid_t user);
// The folder alone (its modes and owner).
FolderVerdict checkFolder(const QString &folder, uid_t user);

// Whether the group is the user's private group, as Debian makes one for each user: of the
// user's name, and the user its only member (as primary group or listed). Its write bit is no
// one else's.
bool isPrivateGroup(gid_t group, uid_t user);

// Whether the program folder keeps the card file: the user may write there, and either the
// folder is the user's own or the card file is there already (it is then refused, with the
// reason, rather than silently left for an empty one elsewhere).
bool programFolderKeepsCards(const QString &folder);
