#pragma once

#include <QByteArray>
#include <QString>

// What a card file turns out to be from its first bytes and its size.
enum class LegacyFormat {
    SQLite, // our own format
    Jet3, // Microsoft Access 97 and earlier
    Jet4, // Microsoft Access 2000 to 2003
    DamagedJet, // a Jet header on a file that cannot hold a whole Jet database
    Ace, // Microsoft Access 2007 and later (.accdb)
    Unknown,
};

// Bytes of the file's start that detectCardFileFormat() needs to tell every format apart.
constexpr int LegacyHeaderSize = 32;

LegacyFormat detectCardFileFormat(const QByteArray &head, qint64 fileSize);
// Reads the file's start itself; a file that cannot be read is Unknown.
LegacyFormat detectCardFileFormat(const QString &path);

// The page size of a Jet or ACE file, 0 for anything else.
int legacyPageSize(LegacyFormat format);
