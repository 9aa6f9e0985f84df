#pragma once

#include <QValidator>

class QLineEdit;

// The typing rules of a one-line box. A limit counts what the user sees, one per grapheme
// cluster (an emoji, a letter with its combining marks), so a character is never cut in half;
// an input that would take the box past its limit is refused whole rather than cut short. A
// line break or tab pasted in becomes one blank; any other control character is refused.
// Text the program puts into the box (a record read from the file) is shown as it is, even
// when it breaks these rules; an edit may then shorten it but never lengthen it.
class LineBoxValidator : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineBoxValidator)
public:
    // limit 0: no limit.
    LineBoxValidator(QLineEdit *box, int limit);

    State validate(QString &input, int &position) const override;

    static int visibleLength(const QString &text);

private:
    int m_limit;
    QString m_accepted; // the box's text before the edit being validated
};
