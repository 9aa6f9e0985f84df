#include "TextFold.h"

#include <QHash>

#include <algorithm>

namespace TextFold {

namespace {

    // The letters that compatibility decomposition leaves whole, after case folding.
    QString plainSpelling(char32_t c)
    {
        switch (c) {
        case U'ß':
            return QStringLiteral("ss");
        case U'ø':
            return QStringLiteral("o");
        case U'ł':
            return QStringLiteral("l");
        case U'đ':
        case U'ð':
            return QStringLiteral("d");
        case U'æ':
            return QStringLiteral("ae");
        case U'œ':
            return QStringLiteral("oe");
        case U'þ':
            return QStringLiteral("th");
        case U'ı':
            return QStringLiteral("i");
        case U'ħ':
            return QStringLiteral("h");
        default:
            return QString();
        }
    }

    // Soft hyphens and zero-width joiners are format characters, so they vanish along with the
    // accents.
    bool dropped(QChar::Category category)
    {
        return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing || category == QChar::Other_Format;
    }

    // One character (a code point, not ASCII) folded. Decomposition works character by character
    // and the marks it might reorder are dropped, so folding a text is folding each of its
    // characters in turn.
    QString foldOne(char32_t c)
    {
        const QString whole = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
        QString out;
        out.reserve(whole.size());
        const QList<uint> codes = whole.toUcs4();
        for (const uint code : codes) {
            const QChar::Category category = QChar::category(char32_t(code));
            if (dropped(category))
                continue;
            if (category == QChar::Other_Control) {
                out += QLatin1Char(' ');
                continue;
            }
            // Case folding must come first, since the table holds small letters only: Ø becomes ø,
            // then o. An empty answer means the letter is not listed, and it is kept.
            const char32_t folded = QChar::toCaseFolded(char32_t(code));
            const QString plain = plainSpelling(folded);
            out += plain.isEmpty() ? QString::fromUcs4(&folded, 1) : plain;
        }
        return out;
    }

    const QString &cachedFold(char32_t c)
    {
        // One cache per thread needs no lock. A later insert may move the entries, so the returned
        // reference must be used before the next call.
        thread_local QHash<char32_t, QString> cache;
        auto found = cache.constFind(c);
        if (found == cache.constEnd())
            found = cache.insert(c, foldOne(c));
        return *found;
    }

} // namespace

QString fold(QStringView text)
{
    // Written in place: most characters are ASCII and fold to one character each, and a
    // character that folds to more makes room for itself.
    const qsizetype size = text.size();
    QString out(size, Qt::Uninitialized);
    char16_t *into = reinterpret_cast<char16_t *>(out.data());
    qsizetype used = 0;
    const char16_t *from = text.utf16();
    for (qsizetype at = 0; at < size; ++at) {
        const char16_t code = from[at];
        if (code < 0x80) {
            if (code < 0x20 || code == 0x7f)
                into[used++] = u' ';
            else if (code >= u'A' && code <= u'Z')
                into[used++] = char16_t(code + (u'a' - u'A'));
            else
                into[used++] = code;
            continue;
        }
        char32_t point = code;
        const QChar unit(code);
        if (unit.isHighSurrogate() && at + 1 < size && QChar(from[at + 1]).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(code, from[at + 1]);
            ++at;
        } else if (unit.isSurrogate()) {
            into[used++] = u' ';
            continue;
        }
        const QString &folded = cachedFold(point);
        // Room for this piece and one character for each still to come.
        const qsizetype needed = used + folded.size() + (size - at - 1);
        if (needed > out.size()) {
            out.resize(std::max(needed, out.size() * 2));
            into = reinterpret_cast<char16_t *>(out.data());
        }
        std::copy(folded.utf16(), folded.utf16() + folded.size(), into + used);
        used += folded.size();
    }
    out.truncate(used);
    return out;
}

QString digits(QStringView text)
{
    // Written in place: no text has more digits than characters.
    const qsizetype size = text.size();
    QString out(size, Qt::Uninitialized);
    char16_t *into = reinterpret_cast<char16_t *>(out.data());
    qsizetype used = 0;
    const char16_t *from = text.utf16();
    for (qsizetype at = 0; at < size; ++at) {
        char32_t point = from[at];
        if (point < 0x80) {
            if (point >= '0' && point <= '9')
                into[used++] = char16_t(point);
            continue;
        }
        if (QChar::isHighSurrogate(point) && at + 1 < size && QChar::isLowSurrogate(from[at + 1])) {
            point = QChar::surrogateToUcs4(char16_t(point), from[at + 1]);
            ++at;
        }
        if (QChar::category(point) == QChar::Number_DecimalDigit)
            into[used++] = char16_t(u'0' + QChar::digitValue(point));
    }
    out.truncate(used);
    return out;
}

} // namespace TextFold
