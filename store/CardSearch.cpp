/*
 * Runs a typed search over the cards, slice by slice. start() folds the text into words and builds
 * the signature filter from them; step() then takes the cards that the storage hands over from
 * m_next on, compares them in full and appends the hits.
 */
#include "CardSearch.h"

#include "TextFold.h"

namespace {

bool looksLikeNumber(const QString &word)
{
    bool digit = false;
    for (const QChar c : word) {
        if (c.isDigit())
            digit = true;
        else if (!QStringView(u"()-+./").contains(c))
            return false;
    }
    // Signs alone, such as "--", are no number and are sought as text only.
    return digit;
}

} // namespace

CardQuery::CardQuery(const QString &typed)
{
    const QString folded = TextFold::fold(typed);
    for (const QString &word : folded.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        m_words.append({ word, looksLikeNumber(word) ? TextFold::digits(word) : QString() });
}

bool CardQuery::matches(const CardFields &fields) const
{
    if (m_words.isEmpty())
        return false;
    const QString name = TextFold::fold(fields[CardSchema::Name]);
    const QString notes = TextFold::fold(fields[CardSchema::Memo]);
    QString phone;
    QString fax;
    bool numbersFolded = false;
    for (const Word &word : m_words) {
        if (name.contains(word.folded) || notes.contains(word.folded))
            continue;
        if (word.digits.isEmpty())
            return false;
        // Phone and Fax are folded at most once a card, and only when a number was not found in
        // the text.
        if (!numbersFolded) {
            phone = TextFold::digits(fields[CardSchema::Phone]);
            fax = TextFold::digits(fields[CardSchema::Fax]);
            numbersFolded = true;
        }
        if (!phone.contains(word.digits) && !fax.contains(word.digits))
            return false;
    }
    return true;
}

void CardSearch::start(const QString &typed)
{
    m_query = CardQuery(typed);
    m_filter = CardSignature::Filter(m_query);
    m_next = 0;
    m_matches.clear();
    m_done = m_query.isEmpty();
}

StoreError::Error CardSearch::step(int cards)
{
    if (m_done)
        return ErrNone;
    m_found.clear();
    qint64 next = m_next;
    // Returning before m_next or m_matches change lets a failed slice be repeated without losing
    // or doubling matches.
    if (const Error error = m_backend->findStep(m_filter, m_next, cards, &m_found, &next))
        return error;
    for (const FoundCard &card : std::as_const(m_found))
        if (m_query.matches(card.record.fields))
            m_matches.append({ card.position, card.record.key });
    m_next = next;
    if (m_next >= m_backend->count())
        m_done = true;
    return ErrNone;
}
