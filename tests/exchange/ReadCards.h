/*
 * Feeds a byte array held in memory to a CardReader, calls it in small steps until it stops, and
 * gathers the cards and the reader's final state in one value.
 */
#pragma once

// Reading a file of cards whole, in steps, as a window would.

#include "CardReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

namespace ReadCards {

struct Result
{
    QVector<ImportedCard> cards;
    CardReader::Error error = CardReader::Error::None;
    qint64 errorLine = 0;
    qint64 emptyRows = 0;
    // Counts only the read calls that returned true: the last call is left out, so input finished
    // in one call gives 0.
    int steps = 0;
};

inline std::unique_ptr<CardReader> readerOf(const QByteArray &bytes, const QString &name)
{
    auto buffer = std::make_unique<QBuffer>();
    // Has to come before the buffer is opened, since QBuffer ignores setData on an open device.
    buffer->setData(bytes);
    return CardReader::open(std::move(buffer), name);
}

inline Result readAll(CardReader &reader, int step = 7)
{
    Result result;
    while (reader.read(step, &result.cards))
        ++result.steps;
    result.error = reader.error();
    result.errorLine = reader.errorLine();
    result.emptyRows = reader.emptyRows();
    return result;
}

inline Result readAll(const QByteArray &bytes, const QString &name, int step = 7)
{
    const std::unique_ptr<CardReader> reader = readerOf(bytes, name);
    return readAll(*reader, step);
}

} // namespace ReadCards
