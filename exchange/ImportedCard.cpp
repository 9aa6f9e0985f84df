/*
 * Turns the values read from a file into an ImportedCard, and tells whether such a card is already
 * in a table. make() measures Name and Phone in grapheme clusters through cutAt(), cuts what is
 * too long and keeps the whole value as a labelled line in the notes. For duplicates,
 * duplicateKey() reduces a card to folded name and digits, and CardKeySet stores a 16-byte digest
 * of that key. The set is filled with add(), sorted by finish() and then searched by contains(),
 * in that order.
 */
#include "ImportedCard.h"

#include "RecordStore.h"
#include "TextFold.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace CardMaking {

namespace {

    // Indexed by Label, so the order must be the enum's. The entries are only marked for
    // translation here; label() looks them up at each call, in the language then installed.
    const char *const labelTexts[] = {
        QT_TRANSLATE_NOOP("CardMaking", "Name"),
        QT_TRANSLATE_NOOP("CardMaking", "Phone"),
        QT_TRANSLATE_NOOP("CardMaking", "Home phone"),
        QT_TRANSLATE_NOOP("CardMaking", "Work phone"),
        QT_TRANSLATE_NOOP("CardMaking", "Mobile"),
        QT_TRANSLATE_NOOP("CardMaking", "Car phone"),
        QT_TRANSLATE_NOOP("CardMaking", "Pager"),
        QT_TRANSLATE_NOOP("CardMaking", "Fax"),
        QT_TRANSLATE_NOOP("CardMaking", "Home fax"),
        QT_TRANSLATE_NOOP("CardMaking", "Work fax"),
        QT_TRANSLATE_NOOP("CardMaking", "E-mail"),
        QT_TRANSLATE_NOOP("CardMaking", "Organisation"),
        QT_TRANSLATE_NOOP("CardMaking", "Title"),
        QT_TRANSLATE_NOOP("CardMaking", "Role"),
        QT_TRANSLATE_NOOP("CardMaking", "Address"),
        QT_TRANSLATE_NOOP("CardMaking", "Home address"),
        QT_TRANSLATE_NOOP("CardMaking", "Work address"),
        QT_TRANSLATE_NOOP("CardMaking", "Web"),
        QT_TRANSLATE_NOOP("CardMaking", "Nickname"),
        QT_TRANSLATE_NOOP("CardMaking", "Birthday"),
        QT_TRANSLATE_NOOP("CardMaking", "Column %1"),
    };
    // Catches a missing or extra text, but not two texts in the wrong order.
    static_assert(std::size(labelTexts) == std::size_t(LabelCount), "one text for each label");

    // Where the text is cut so that it keeps `count` characters as the user sees them; -1 when it
    // has no more than that.
    qsizetype cutAt(const QString &text, int count)
    {
        // Most values are short plain text: every UTF-16 unit is then a character of its own.
        if (text.size() <= count)
            return -1;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        int seen = 0;
        qsizetype at = 0;
        // toNextBoundary() gives -1 past the end, which stops the loop. A boundary that falls on
        // the end of the text means nothing is left to cut: 30 letters, one with a combining
        // accent, are 31 units but fit a box of 30.
        while ((at = finder.toNextBoundary()) > 0) {
            if (++seen == count)
                return at < text.size() ? at : -1;
        }
        return -1;
    }

} // namespace

QString label(Label which)
{
    if (which < 0 || which >= LabelCount)
        return QString();
    return QCoreApplication::translate("CardMaking", labelTexts[which]);
}

QString labelled(const QString &label, const QString &value)
{
    return label + QLatin1String(": ") + value;
}

int visibleLength(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.toString());
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString visibleLeft(const QString &text, int count)
{
    const qsizetype at = cutAt(text, count);
    return at < 0 ? text : text.left(at);
}

bool isBlank(QStringView text)
{
    return text.trimmed().isEmpty();
}

void appendLine(QString *notes, const QString &line)
{
    if (!notes->isEmpty())
        notes->append(QLatin1Char('\n'));
    notes->append(line);
}

ImportedCard make(const QString &name, const QString &phone, const QString &fax,
    const QString &notes, qint64 line)
{
    ImportedCard card;
    card.line = line;
    card.skipped = isBlank(name);
    QString allNotes = notes;
    // A phone of 24 digits leaves its first 20 in the field and adds "Phone: " with all 24 to the
    // notes. Such lines come after the file's own notes, the name's before the phone's.
    const auto fit = [&](int field, const QString &value, int box, Label which) {
        const qsizetype at = cutAt(value, box);
        if (at < 0) {
            card.fields[field] = value;
            return;
        }
        card.fields[field] = value.left(at);
        appendLine(&allNotes, labelled(label(which), value));
        card.cut = true;
    };
    fit(RecordStore::Name, name, NameBox, LabelName);
    fit(RecordStore::Phone, phone, PhoneBox, LabelPhone);
    card.fields[RecordStore::Fax] = fax;
    // Taken only now, since both fit() calls may have added to allNotes.
    card.fields[RecordStore::Memo] = allNotes;
    return card;
}

// "Ann  Lee" with phone 555-0100 and no fax gives "ann lee", U+001F, "5550100", U+001F. The
// separators keep a number in Phone distinct from the same number in Fax.
QString duplicateKey(const CardFields &fields)
{
    // Finding splits the folded name at blanks; the key does the same, so that blanks and
    // control characters between words do not tell two cards apart.
    const QStringList words
        = TextFold::fold(fields[RecordStore::Name]).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // U+001F parts the three: no folded text and no digits hold it.
    return words.join(QLatin1Char(' ')) + QChar(0x1f) + TextFold::digits(fields[RecordStore::Phone])
        + QChar(0x1f) + TextFold::digits(fields[RecordStore::Fax]);
}

} // namespace CardMaking

CardKeySet::Digest CardKeySet::digestOf(const CardFields &fields)
{
    const QByteArray digest = QCryptographicHash::hash(
        CardMaking::duplicateKey(fields).toUtf8(), QCryptographicHash::Blake2s_128);
    Digest out;
    static_assert(sizeof(out) == 16, "a digest of 128 bits");
    std::memcpy(out.data(), digest.constData(), sizeof(out));
    return out;
}

void CardKeySet::add(const CardFields &fields)
{
    m_digests.append(digestOf(fields));
    m_sorted = false;
}

void CardKeySet::finish()
{
    // std::unique drops only neighbouring equals, so the sort must come first. Afterwards size()
    // counts distinct keys, not cards added.
    std::sort(m_digests.begin(), m_digests.end());
    m_digests.erase(std::unique(m_digests.begin(), m_digests.end()), m_digests.end());
    m_digests.squeeze();
    m_sorted = true;
}

bool CardKeySet::contains(const CardFields &fields) const
{
    // The binary search needs sorted digests, so an add() calls for another finish() before the
    // next question. A new set counts as sorted and may be asked at once.
    Q_ASSERT(m_sorted);
    // An empty table holds none: nothing to fold or hash.
    if (m_digests.isEmpty())
        return false;
    return std::binary_search(m_digests.begin(), m_digests.end(), digestOf(fields));
}
