#pragma once

#include "ImportedCard.h"
#include "TextInput.h"

#include <QString>
#include <QVector>

#include <memory>

class QIODevice;

// Reads a file of cards (CSV or vCard) in steps: each read() takes up to a given number of
// cards and about StepBytes of the file, a few milliseconds' work, so that a window can call
// it from a zero-interval timer and stay responsive (or a worker thread can call it in a loop;
// a reader belongs to one thread at a time). Memory stays bounded whatever the file's size:
// the text is decoded a chunk at a time, a card is held only until it is handed over, and
// photos and other values no card keeps are passed over as they stream by.
//
// The first steps check the file's bytes (TextInput) and return no cards. restart() reads the
// same file again from its first card, for the import after the preview; a file that changed
// in between is refused (Changed).
class CardReader
{
public:
    enum class Format { Csv, Vcard };
    enum class Error {
        None,
        Unreadable, // missing, not allowed, or a read failed
        Changed, // another program wrote the file while it was read
        Binary, // not a text file
        NotVcard, // a line outside any card
        Truncated, // the file ends inside a card
        UnterminatedQuote,
        TooLong, // a card (row) of more than MaxCardChars
        TooManyColumns,
    };

    // Limits that tell a file of cards from anything else.
    static constexpr qsizetype MaxCardChars = 1024 * 1024;
    static constexpr int MaxColumns = 1000;
    // A step's share of the file.
    static constexpr qint64 StepBytes = 1024 * 1024;

    // A reader for the file: vCard when its first line says BEGIN:VCARD (or, failing that,
    // its name ends in .vcf or .vcard), CSV otherwise. A file that cannot be opened gives a
    // reader whose first read() fails with Unreadable.
    static std::unique_ptr<CardReader> open(const QString &path);
    // The same for a device (opened for reading, or not yet opened), `name` standing for the
    // file's name.
    static std::unique_ptr<CardReader> open(std::unique_ptr<QIODevice> device, const QString &name);

    virtual ~CardReader();
    virtual Format format() const = 0;

    // Reads on: appends up to `cards` cards to *out (skipped ones too, marked), about
    // StepBytes of the file at most. False once the file has been read to its end or reading
    // has failed (error()).
    bool read(int cards, QVector<ImportedCard> *out);
    bool atEnd() const { return m_atEnd; }
    // Back to the first card, with what was found out or chosen (encoding, CSV separator and
    // columns) kept.
    bool restart();

    Error error() const { return m_error; }
    qint64 errorLine() const { return m_errorLine; }
    // The message for the error, with the file's name in it.
    QString errorText(const QString &fileName) const;

    // Rows left out because they held nothing (CSV), so far.
    qint64 emptyRows() const { return m_emptyRows; }
    // For a progress bar: bytes of the file, and how far the current pass has come (the
    // check's first pass counts too).
    qint64 size() const { return m_input->size(); }
    qint64 position() const { return m_input->position(); }
    bool isChecked() const { return m_input->isChecked(); }
    TextInput::Encoding encoding() const { return m_input->encoding(); }

protected:
    explicit CardReader(std::unique_ptr<TextInput> input);
    TextInput &input() { return *m_input; }

    // After the check: reads on until `cards` cards are appended or the step's share of the
    // file (up to byte `stepEnd`) is used; false at the end or on an error.
    virtual bool readCards(int cards, qint64 stepEnd, QVector<ImportedCard> *out) = 0;
    virtual void rewound() = 0;
    bool fail(Error error, qint64 line);
    // The input's fault, if it has one, as the reader's error; false then.
    bool inputOk();
    void countEmptyRow() { ++m_emptyRows; }

private:
    std::unique_ptr<TextInput> m_input;
    Error m_error = Error::None;
    qint64 m_errorLine = 0;
    qint64 m_emptyRows = 0;
    bool m_atEnd = false;
};
