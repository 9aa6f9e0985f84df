#include "BoundFields.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace {

// toPlainText() would turn a no-break space into a plain blank: the document's raw text keeps
// every character, with its block and line separators as the line breaks they are.
QString notesText(const QPlainTextEdit *box)
{
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

BoundFields::BoundFields(RecordStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    connect(store, &RecordStore::currentChanged, this, &BoundFields::show);
}

void BoundFields::bind(QLineEdit *box, RecordStore::Field field)
{
    m_lines.append({ box, field });
    connect(box, &QLineEdit::textChanged, this, [this, field](const QString &text) {
        if (!m_showing)
            m_store->setField(field, text);
    });
}

void BoundFields::bind(QPlainTextEdit *box, RecordStore::Field field)
{
    m_texts.append({ box, field });
    connect(box, &QPlainTextEdit::textChanged, this, [this, box, field] {
        if (!m_showing)
            m_store->setField(field, notesText(box));
    });
}

void BoundFields::show()
{
    m_showing = true;
    for (const auto &[box, field] : qAsConst(m_lines)) {
        // What the file holds is shown as it is: the typing rules judge only what is typed.
        const QValidator *rules = box->validator();
        box->setValidator(nullptr);
        box->setText(m_store->field(field));
        box->setValidator(rules);
    }
    for (const auto &[box, field] : qAsConst(m_texts))
        box->setPlainText(m_store->field(field));
    m_showing = false;
}
