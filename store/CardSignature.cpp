#include "CardSignature.h"

#include "CardSearch.h"
#include "TextFold.h"

#include <QtEndian>

#include <algorithm>

namespace CardSignature {

namespace {

    constexpr int TextPiece = 3;
    constexpr int DigitPiece = 4;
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
        for (const QChar c : piece)
            h = mix(h ^ c.unicode());
        return h;
    }

    // hash()'s first step for each ASCII character, made once for a kind: a card's pieces are
    // hashed by the million when a file of cards is imported.
    struct FirstSteps
    {
        explicit FirstSteps(quint64 kind)
            : kind(kind)
        {
            for (char16_t c = 0; c < 128; ++c)
                ascii[c] = mix(kind ^ c);
        }
        // The same as hash(kind, piece).
        quint64 hash(QStringView piece) const
        {
            const char16_t first = piece.front().unicode();
            quint64 h = first < 128 ? ascii[first] : mix(kind ^ first);
            for (const QChar c : piece.sliced(1))
                h = mix(h ^ c.unicode());
            return h;
        }
        quint64 kind;
        std::array<quint64, 128> ascii;
    };

    const FirstSteps &firstSteps(quint64 kind)
    {
        static const FirstSteps text(TextKind);
        static const FirstSteps digit(DigitKind);
        return kind == TextKind ? text : digit;
    }

    // Every piece of `length` characters in a row inside one blank-separated word of the text.
    void setPieces(Bits *bits, quint64 kind, int length, QStringView text)
    {
        const FirstSteps &steps = firstSteps(kind);
        qsizetype start = 0;
        const qsizetype size = text.size();
        while (start < size) {
            qsizetype end = text.indexOf(QLatin1Char(' '), start);
            if (end < 0)
                end = size;
            for (qsizetype at = start; at + length <= end; ++at) {
                const unsigned bit = unsigned(steps.hash(text.mid(at, length)) % (Bytes * 8));
                (*bits)[bit / 64] |= quint64(1) << (bit % 64);
            }
            start = end + 1;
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
        filter.m_head = int(std::min<qsizetype>(foldedPrefix.size(), HeadCount)) - 1;
        filter.m_headHash = headsOf(foldedPrefix)[filter.m_head];
    }
    return filter;
}

bool Filter::mayMatch(const Bits &bits, const Heads &heads) const
{
    if (m_head >= 0 && heads[m_head] != m_headHash)
        return false;
    return mayMatch(bits);
}

bool Filter::mayMatch(const Bits &signature) const
{
    for (const Need &need : m_needs)
        if (!covers(signature, need.text) && !(need.number && covers(signature, need.digits)))
            return false;
    return true;
}

} // namespace CardSignature
