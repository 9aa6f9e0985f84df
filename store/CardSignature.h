#pragma once

#include "CardBackend.h"

#include <QByteArray>

#include <array>
#include <vector>

class CardQuery;

// A card's signature: 512 bits that say which short pieces its text may hold, so that a search
// can pass over most cards without reading them. Each piece sets one bit: every three
// characters in a row of a word of the folded Name or Notes, and every four digits in a row of
// the Phone or of the Fax digits. A card whose signature lacks a bit that a word needs cannot
// match that word; a card that has them all may match, and is read to be sure. The signature
// holds no text, only the bits.
//
// The bits are stored in the card file: the pieces' hash is fixed here, not Qt's (which is
// seeded anew in each run), and changing it means building every signature again.
namespace CardSignature {

constexpr int Bytes = 64;
using Bits = std::array<quint64, Bytes / 8>;

Bits ofCard(const CardFields &fields);

// The stored form: the eight words low byte first. Anything not of that length reads as all
// bits set, which rules no card out.
QByteArray toBytes(const Bits &bits);
Bits fromBytes(const QByteArray &bytes);

// What a query needs of a signature, word by word: the bits of its text, or, for a word that
// looks like a number, as well the bits of its digits. A word too short for a piece needs
// nothing and rules no card out.
class Filter
{
public:
    explicit Filter(const CardQuery &query);
    bool mayMatch(const Bits &signature) const;

private:
    struct Need
    {
        Bits text {};
        Bits digits {};
        bool number = false;
    };
    std::vector<Need> m_needs;
};

} // namespace CardSignature
