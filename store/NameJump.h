#pragma once

#include "CardBackend.h"

// Jumps to the next card whose folded Name starts with a typed prefix (TextFold rules: case and
// accents ignored), looking from `start` on in the table's order and wrapping.
class NameJump : public StoreError
{
public:
    explicit NameJump(CardBackend *backend);

    // Looks at positions start, start+1, ..., count-1, 0, ..., start-1; *position = the first
    // whose folded Name starts with the folded prefix, or -1 when none does (or the prefix
    // folds to nothing).
    Error find(const QString &prefix, qint64 start, qint64 *position);

private:
    CardBackend *m_backend;
};
