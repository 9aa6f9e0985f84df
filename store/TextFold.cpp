#include "TextFold.h"

#include <QHash>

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
            const char32_t folded = QChar::toCaseFolded(char32_t(code));
            const QString plain = plainSpelling(folded);
            out += plain.isEmpty() ? QString::fromUcs4(&folded, 1) : plain;
        }
        return out;
    }

    const QString &cachedFold(char32_t c)
    {
        thread_local QHash<char32_t, QString> cache;
        auto found = cache.constFind(c);
        if (found == cache.constEnd())
            found = cache.insert(c, foldOne(c));
        return *found;
    }

} // namespace

QString fold(QStringView text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size; ++at) {
        const QChar unit = text.at(at);
        const char16_t code = unit.unicode();
        if (code < 0x80) {
            if (code < 0x20 || code == 0x7f)
                out += QLatin1Char(' ');
            else if (code >= 'A' && code <= 'Z')
                out += QChar(char16_t(code + ('a' - 'A')));
            else
                out += unit;
            continue;
        }
        char32_t point = code;
        if (unit.isHighSurrogate() && at + 1 < size && text.at(at + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(unit, text.at(at + 1));
            ++at;
        } else if (unit.isSurrogate()) {
            out += QLatin1Char(' ');
            continue;
        }
        out += cachedFold(point);
    }
    return out;
}

QString digits(QStringView text)
{
    QString out;
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size; ++at) {
        char32_t point = text.at(at).unicode();
        if (point < 0x80) {
            if (point >= '0' && point <= '9')
                out += QChar(char16_t(point));
            continue;
        }
        if (text.at(at).isHighSurrogate() && at + 1 < size && text.at(at + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            ++at;
        }
        if (QChar::category(point) == QChar::Number_DecimalDigit)
            out += QChar(char16_t(u'0' + QChar::digitValue(point)));
    }
    return out;
}

} // namespace TextFold
