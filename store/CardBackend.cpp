/*
 * Gives a card store searching and paging built on count, readAt and positionOf alone, with no
 * index. Cards are read one at a time by position, in key order, and a failed read ends the call
 * with its error. UTF-8 pages are converted from the ordinary records.
 */
#include "CardBackend.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

QString textOfUtf8(QByteArrayView bytes)
{
    // A leading byte order mark stays as a character, and a sequence cut off at the end counts as
    // an error instead of waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

void Utf8Card::setField(int field, const char *bytes, qsizetype size)
{
    QByteArray &into = fields[size_t(field)];
    into.resize(size);
    if (size > 0)
        std::memcpy(into.data(), bytes, size_t(size));
}

CardBackend::~CardBackend() = default;

StoreError::Error CardBackend::findStep(
    const CardSignature::Filter &, qint64 from, int cards, QVector<FoundCard> *found, qint64 *next)
{
    *next = std::max<qint64>(from, 0);
    // The filter is not applied. From 10, with 3 cards asked for and 12 stored, this reads 10 and
    // 11 and leaves *next at 12; after a failed read *next is the card that failed.
    for (int n = 0; n < cards && *next < count(); ++n) {
        FoundCard card;
        card.position = *next;
        if (const Error error = readAt(*next, &card.record))
            return error;
        found->append(card);
        ++*next;
    }
    return ErrNone;
}

StoreError::Error CardBackend::findIndexBuildStep(int, qint64 *done, qint64 *total)
{
    *done = *total = 0;
    return ErrNone;
}

StoreError::Error CardBackend::findIndexLoadStep(int, bool *loaded)
{
    *loaded = true;
    return ErrNone;
}

StoreError::Error CardBackend::cardsAfter(CardKey after, int count, QVector<CardRecord> *cards)
{
    qint64 position = 0;
    if (after > 0) {
        // The card after `after`: where it stands, or (gone) where it stood.
        if (const Error error = positionOf(after, &position); error && error != ErrRecordGone)
            return error;
        CardRecord at;
        // With keys 3, 5, 9 and after = 5, the scan passes 5 and stops at 9; with 5 gone it starts
        // on 9 and stops at once.
        while (position < this->count()) {
            if (const Error error = readAt(position, &at))
                return error;
            if (at.key > after)
                break;
            ++position;
        }
    }
    for (int n = 0; n < count && position < this->count(); ++n, ++position) {
        CardRecord card;
        if (const Error error = readAt(position, &card))
            return error;
        cards->append(card);
    }
    return ErrNone;
}

StoreError::Error CardBackend::utf8PageAfter(CardKey after, int count, QVector<Utf8Card> *page)
{
    QVector<CardRecord> cards;
    if (const Error error = cardsAfter(after, count, &cards))
        return error;
    // Reached only when the whole read succeeded, so a failure leaves *page as it was.
    page->resize(cards.size());
    for (qsizetype at = 0; at < cards.size(); ++at) {
        (*page)[at].key = cards.at(at).key;
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            (*page)[at].fields[field] = cards.at(at).fields[field].toUtf8();
    }
    return ErrNone;
}
