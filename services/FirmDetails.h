#pragma once

#include <QString>

// The firm's address book entry: the price list and the About box's credits print the same
// numbers and addresses, so they are written down once, here. The numbers lie in the 555-01xx
// range that is kept free for fiction, and the domain is a reserved example domain.
namespace FirmDetails {

inline QString voicePager()
{
    return QStringLiteral("(312) 555-0142");
}

inline QString fax()
{
    return QStringLiteral("(312) 555-0143");
}

// A bare host name: no scheme, no path (the main window's logo panel hint shows it too).
inline QString webAddress()
{
    return QStringLiteral("www.orvanel.example");
}

inline QString email()
{
    return QStringLiteral("office@orvanel.example");
}

inline QString cityState()
{
    return QStringLiteral("Harlow Springs, Illinois");
}

inline QString licence()
{
    return QStringLiteral("Illinois P.I. Agency License #000-0142");
}

} // namespace FirmDetails
