#pragma once

#include "CardBackend.h"
#include "CardSignature.h"

#include <QString>
#include <QVector>

// What a typed search asks for. The text is folded (TextFold) and split at blanks; a card
// matches when every word is part of its folded Name or Notes, or, for a word that looks like a
// number (digits and the signs ( ) - + . / only), when the word's digits are part of the digits
// of its Phone or Fax. A word never runs across two fields. No words, no match.
class CardQuery
{
public:
    explicit CardQuery(const QString &typed = QString());

    struct Word
    {
        QString folded;
        QString digits; // empty unless the word looks like a number
    };

    bool isEmpty() const { return m_words.isEmpty(); }
    const QVector<Word> &words() const { return m_words; }
    bool matches(const CardFields &fields) const;

private:
    QVector<Word> m_words;
};

// A search through the cards of the open table, in key order, a slice at a time, so that the
// caller can go back to its event loop between slices and drop a search that a new keystroke
// made useless. The words are only compared in memory: nothing typed reaches SQL. A write to
// the table moves positions: the caller starts the search again after one.
//
// The storage passes over the cards whose signatures rule them out (CardBackend::findStep);
// every card it hands over is compared in full, so the matches are those of a plain scan. The
// first step of a session may go to loading the signatures: examined() stays where it was.
class CardSearch : public StoreError
{
public:
    struct Match
    {
        qint64 position = 0;
        CardKey key = 0;
    };

    explicit CardSearch(CardBackend *backend)
        : m_backend(backend)
        , m_filter(m_query)
    { }

    // Forgets the search before and begins this one at the first card.
    void start(const QString &typed);
    // Looks at up to `cards` more cards. A failed read leaves the search where it was.
    Error step(int cards);
    bool isDone() const { return m_done; }
    // How many cards have been looked at.
    qint64 examined() const { return m_next; }
    // The matching cards found so far, in the table's order.
    const QVector<Match> &matches() const { return m_matches; }

private:
    CardBackend *m_backend;
    CardQuery m_query;
    CardSignature::Filter m_filter;
    QVector<FoundCard> m_found;
    qint64 m_next = 0;
    bool m_done = true;
    QVector<Match> m_matches;
};
