#include "LineBoxValidator.h"

#include <QLineEdit>
#include <QTextBoundaryFinder>

#include <limits>

namespace {

// A line break or a tab has no place in a one-line box: it shows and is kept as one blank.
bool becomesBlank(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')
        || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0);
}

int countOf(const QString &text, bool (*test)(QChar))
{
    int count = 0;
    for (const QChar c : text)
        count += test(c) ? 1 : 0;
    return count;
}

} // namespace

LineBoxValidator::LineBoxValidator(QLineEdit *box, int limit)
    : QValidator(box)
    , m_limit(limit)
{
    // The limit is ours, counted in what the user sees; the box's own counts UTF-16 units
    // and would cut text read from the file, and a surrogate pair in two.
    box->setMaxLength(std::numeric_limits<int>::max());
    m_accepted = box->text();
    connect(box, &QLineEdit::textChanged, this, [this](const QString &text) { m_accepted = text; });
}

int LineBoxValidator::visibleLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QValidator::State LineBoxValidator::validate(QString &input, int &position) const
{
    // Only what the edit brings in is judged: the part between the unchanged beginning and
    // the unchanged end.
    qsizetype head = 0;
    const qsizetype shorter = qMin(input.size(), m_accepted.size());
    while (head < shorter && input.at(head) == m_accepted.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head
        && input.at(input.size() - 1 - tail) == m_accepted.at(m_accepted.size() - 1 - tail))
        ++tail;
    // Never start or end the judged part inside a surrogate pair.
    if (head > 0 && input.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && input.at(input.size() - tail).isLowSurrogate())
        --tail;
    QString added = input.mid(head, input.size() - head - tail);

    bool changed = false;
    if (countOf(added, becomesBlank) > 0) {
        // CR LF counts as one break.
        added.replace(QLatin1String("\r\n"), QLatin1String(" "));
        for (QChar &c : added) {
            if (becomesBlank(c))
                c = QLatin1Char(' ');
        }
        changed = true;
    }
    for (qsizetype i = 0; i < added.size(); ++i) {
        // Half a surrogate pair cannot be stored; it shows as what the file will hold.
        const QChar c = added.at(i);
        if (c.isHighSurrogate() && i + 1 < added.size() && added.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            added[i] = QChar::ReplacementCharacter;
            changed = true;
        }
    }
    if (changed) {
        input = input.left(head) + added + input.right(tail);
        position = int(head + added.size());
    }
    if (countOf(added, isControl) > 0)
        return Invalid;
    if (m_limit > 0 && input.size() > m_limit) {
        const int length = visibleLength(input);
        if (length > m_limit && length > visibleLength(m_accepted))
            return Invalid;
    }
    return Acceptable;
}
