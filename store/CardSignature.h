#pragma once

#include "CardBackend.h"

#include <QByteArray>
#include <QString>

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
// Beside the bits, the name's heads: a 16-bit hash of its first one, two, three and four folded
// characters, so that a jump to the next name starting with typed letters can pass over most
// cards too. Hashes, not the letters: the row holds no text.
//
// The signatures are stored in the card file: the pieces' hash is fixed here, not Qt's (which is
// seeded anew in each run). Changing the pieces, the hash or the stored form means a new Format,
// and every signature built again.
namespace CardSignature {

constexpr int Format = 2;
constexpr int Bytes = 64;
constexpr int HeadCount = 4;
using Bits = std::array<quint64, Bytes / 8>;
using Heads = std::array<quint16, HeadCount>;

Bits ofCard(const CardFields &fields);
// The heads of a folded name: for a name shorter than a head, the whole name.
Heads headsOf(QStringView foldedName);

struct Signature
{
    Bits bits {};
    Heads heads {};
};
Signature signatureOf(const CardFields &fields);

// The stored form: the eight words of the bits, then the four heads, each low byte first.
constexpr int StoredBytes = Bytes + 2 * HeadCount;
QByteArray toBytes(const Signature &signature);
// Whether the bytes are a signature's stored form; fromBytes reads anything else as all bits
// set, which rules no card out by its words (its heads are then unknown).
bool wellFormed(const QByteArray &bytes);
Signature fromBytes(const QByteArray &bytes);

// What a query needs of a signature, word by word: the bits of its text, or, for a word that
// looks like a number, as well the bits of its digits. A word too short for a piece needs
// nothing and rules no card out.
class Filter
{
public:
    explicit Filter(const CardQuery &query);
    // Cards whose folded name may start with the folded prefix (an empty one: every card).
    static Filter namePrefix(QStringView foldedPrefix);

    bool mayMatch(const Bits &signature) const;
    bool mayMatch(const Bits &bits, const Heads &heads) const;

    // The query's words as typed and folded, for storage that narrows the cards down by its
    // own index rather than by signatures (a server): the word, and its digits when it looks
    // like a number (else empty).
    struct Word
    {
        QString text;
        QString digits;
    };
    const std::vector<Word> &words() const { return m_words; }
    // Whether this is a name prefix's filter, and the folded prefix.
    bool isNamePrefix() const { return m_isPrefix; }
    const QString &prefix() const { return m_prefix; }

private:
    Filter() = default;

    struct Need
    {
        Bits text {};
        Bits digits {};
        bool number = false;
    };
    std::vector<Need> m_needs;
    int m_head = -1; // which head a name prefix needs, none when negative
    quint16 m_headHash = 0;
    std::vector<Word> m_words;
    bool m_isPrefix = false;
    QString m_prefix;
};

} // namespace CardSignature
