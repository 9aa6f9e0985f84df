/*
 * Boils a card's text down to a small set of bits and name hashes, and tells from them alone
 * whether a search could match it. Cards and queries go through the same piece cutting and
 * hashing, so a piece of a query word that stands inside a card's word sets the same bit on both
 * sides. Two pieces may share a bit, so a pass is only a maybe, while a missing bit is certain.
 * The lookup tables only remember hash results and never change them.
 */
#include "CardSignature.h"

#include "CardSearch.h"
#include "TextFold.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace CardSignature {

namespace {

    constexpr int TextPiece = 3;
    constexpr int DigitPiece = 4;
    // Starting values that keep equal characters apart by use: text, digits and name heads hash
    // differently.
    constexpr quint64 TextKind = 0x9e3779b97f4a7c15ULL;
    constexpr quint64 DigitKind = 0xc2b2ae3d27d4eb4fULL;
    constexpr quint64 HeadKind = 0x165667b19e3779f9ULL;

    // splitmix64's finalizer: fixed, and every input bit reaches the low bits.
    quint64 mix(quint64 x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return x;
    }

    quint64 hash(quint64 kind, QStringView piece)
    {
        quint64 h = kind;
        // Each character is mixed into the result so far, so the order counts: "abc" and "bca"
        // hash differently.
        for (const QChar c : piece)
            h = mix(h ^ c.unicode());
        return h;
    }

    unsigned bitOf(quint64 kind, QStringView piece)
    {
        // The remainder by 512 is the low nine bits of the hash, a bit number from 0 to 511.
        return unsigned(hash(kind, piece) % (Bytes * 8));
    }

    // The bit of each piece of three ASCII characters of text, worked out when first met and
    // kept, a thread's own: a file of cards imported hashes its pieces by the million, and most
    // are the same few thousand. 0 for a piece not met yet, else the bit plus 1.
    unsigned textBitOf(const char16_t *piece)
    {
        const char16_t a = piece[0], b = piece[1], c = piece[2];
        // The OR stays below 128 only when all three are ASCII; each then fits the seven bits it
        // has in the table index.
        if ((a | b | c) >= 128)
            return bitOf(TextKind, QStringView(piece, TextPiece));
        struct Free
        {
            // Memory from calloc must go back through free; this runs when the thread ends.
            void operator()(quint16 *table) const { std::free(table); }
        };
        // Zeroed pages as they are first touched: 4 MiB at the most.
        thread_local const std::unique_ptr<quint16[], Free> bits(
            static_cast<quint16 *>(std::calloc(std::size_t(1) << 21, sizeof(quint16))));
        if (!bits)
            return bitOf(TextKind, QStringView(piece, TextPiece));
        // For "abc" the index is 97 * 16384 + 98 * 128 + 99 = 1601891, below the table's 2097152
        // entries.
        quint16 &known = bits[std::size_t(a) << 14 | std::size_t(b) << 7 | c];
        if (!known)
            known = quint16(bitOf(TextKind, QStringView(piece, TextPiece)) + 1);
        return known - 1u;
    }

    // The bit of each piece of four decimal digits, all of them worked out at once.
    unsigned digitBitOf(const char16_t *piece)
    {
        // Filled once, on first use, and only read afterwards, so threads can share it. Leading
        // zeros count: entry 42 is the piece "0042".
        static const std::array<quint16, 10000> bits = [] {
            std::array<quint16, 10000> all {};
            for (int n = 0; n < 10000; ++n) {
                const char16_t digits[4]
                    = { char16_t(u'0' + n / 1000), char16_t(u'0' + n / 100 % 10),
                          char16_t(u'0' + n / 10 % 10), char16_t(u'0' + n % 10) };
                all[std::size_t(n)] = quint16(bitOf(DigitKind, QStringView(digits, 4)));
            }
            return all;
        }();
        int n = 0;
        for (int at = 0; at < DigitPiece; ++at) {
            const char16_t code = piece[at];
            if (code < u'0' || code > u'9')
                return bitOf(DigitKind, QStringView(piece, DigitPiece));
            n = n * 10 + (code - u'0');
        }
        return bits[std::size_t(n)];
    }

    // Every piece of `length` characters in a row inside one blank-separated word of the text:
    // each character that ends one, once `length` characters without a blank have come.
    void setPieces(Bits *bits, quint64 kind, int length, QStringView text)
    {
        const char16_t *chars = text.utf16();
        const qsizetype size = text.size();
        int run = 0;
        for (qsizetype at = 0; at < size; ++at) {
            if (chars[at] == u' ') {
                run = 0;
                continue;
            }
            // The run goes on after a piece, so pieces overlap: "john doe" in threes gives "joh",
            // "ohn" and "doe".
            if (++run < length)
                continue;
            const char16_t *piece = chars + at + 1 - length;
            // Each table serves just the kind and length it was built for; all three ways give the
            // same bit.
            const unsigned bit = kind == TextKind && length == TextPiece ? textBitOf(piece)
                : kind == DigitKind && length == DigitPiece
                ? digitBitOf(piece)
                : bitOf(kind, QStringView(piece, length));
            (*bits)[bit / 64] |= quint64(1) << (bit % 64);
        }
    }

    bool covers(const Bits &signature, const Bits &need)
    {
        for (int i = 0; i < int(need.size()); ++i)
            if ((signature[i] & need[i]) != need[i])
                return false;
        return true;
    }

    Bits ofCard(const CardFields &fields, QStringView foldedName)
    {
        Bits bits {};
        setPieces(&bits, TextKind, TextPiece, foldedName);
        setPieces(&bits, TextKind, TextPiece, TextFold::fold(fields[CardSchema::Memo]));
        // Phone and Fax are cut separately, so no piece runs from one number into the other.
        setPieces(&bits, DigitKind, DigitPiece, TextFold::digits(fields[CardSchema::Phone]));
        setPieces(&bits, DigitKind, DigitPiece, TextFold::digits(fields[CardSchema::Fax]));
        return bits;
    }

} // namespace

Bits ofCard(const CardFields &fields)
{
    return ofCard(fields, TextFold::fold(fields[CardSchema::Name]));
}

Heads headsOf(QStringView foldedName)
{
    Heads heads;
    // Each length has its own starting value, so for the name "jo" the last three heads hash the
    // same two letters but differently.
    for (int i = 0; i < HeadCount; ++i)
        heads[i] = quint16(hash(HeadKind + i, foldedName.left(i + 1)) >> 48);
    return heads;
}

Signature signatureOf(const CardFields &fields)
{
    // The name folded once for both.
    const QString name = TextFold::fold(fields[CardSchema::Name]);
    return { ofCard(fields, name), headsOf(name) };
}

QByteArray toBytes(const Signature &signature)
{
    // Left unfilled because the two loops write all 72 bytes: 64 of bits, then 8 of heads.
    QByteArray bytes(StoredBytes, Qt::Uninitialized);
    for (int i = 0; i < int(signature.bits.size()); ++i)
        qToLittleEndian(signature.bits[i], bytes.data() + 8 * i);
    for (int i = 0; i < HeadCount; ++i)
        qToLittleEndian(signature.heads[i], bytes.data() + Bytes + 2 * i);
    return bytes;
}

bool wellFormed(const QByteArray &bytes)
{
    return bytes.size() == StoredBytes;
}

Signature fromBytes(const QByteArray &bytes)
{
    Signature signature;
    if (!wellFormed(bytes)) {
        // The heads stay zero here and mean nothing, so ask wellFormed() before comparing them.
        signature.bits.fill(~quint64(0));
        return signature;
    }
    for (int i = 0; i < int(signature.bits.size()); ++i)
        signature.bits[i] = qFromLittleEndian<quint64>(bytes.constData() + 8 * i);
    for (int i = 0; i < HeadCount; ++i)
        signature.heads[i] = qFromLittleEndian<quint16>(bytes.constData() + Bytes + 2 * i);
    return signature;
}

Filter::Filter(const CardQuery &query)
{
    for (const CardQuery::Word &word : query.words()) {
        Need need;
        setPieces(&need.text, TextKind, TextPiece, word.folded);
        need.number = !word.digits.isEmpty();
        // Digits fewer than four leave this need empty, and an empty need is met by every card:
        // "555" rules none out.
        if (need.number)
            setPieces(&need.digits, DigitKind, DigitPiece, word.digits);
        m_needs.push_back(need);
        m_words.push_back({ word.folded, word.digits });
    }
}

Filter Filter::namePrefix(QStringView foldedPrefix)
{
    Filter filter;
    filter.m_isPrefix = true;
    filter.m_prefix = foldedPrefix.toString();
    if (!foldedPrefix.isEmpty()) {
        // A prefix longer than four letters is tested by its first four: "johnson" uses head 3,
        // the hash of "john". An empty prefix leaves m_head at -1, and no head is compared.
        filter.m_head = int(std::min<qsizetype>(foldedPrefix.size(), HeadCount)) - 1;
        filter.m_headHash = headsOf(foldedPrefix)[filter.m_head];
    }
    return filter;
}

bool Filter::mayMatch(const Bits &bits, const Heads &heads) const
{
    // Different hashes prove different letters; equal ones may be chance, so the name itself must
    // still be compared.
    if (m_head >= 0 && heads[m_head] != m_headHash)
        return false;
    return mayMatch(bits);
}

bool Filter::mayMatch(const Bits &signature) const
{
    // Every word must pass, a number through either its text or its digits. A name prefix has no
    // needs, so its head alone decides.
    for (const Need &need : m_needs)
        if (!covers(signature, need.text) && !(need.number && covers(signature, need.digits)))
            return false;
    return true;
}

} // namespace CardSignature
