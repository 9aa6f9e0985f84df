#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>

// The area number, the first three digits of a Social Security number, names the state or the
// group in which the number was issued.
enum class AreaKind { CodeList, Range, SingleCode };

struct AreaEntry
{
    AreaKind kind;
    // A code list holds every three-digit code from low to high; a range runs from low to high,
    // both included; a single code has low and high equal.
    std::u16string_view low;
    std::u16string_view high;
    std::u16string_view result;

    bool matches(std::u16string_view input) const;
};

extern const std::array<AreaEntry, 56> AreaNumberTable;

// The result of the first entry that matches the text exactly as typed, compared code unit by
// code unit; no result when none does. Texts of another length than three are compared too,
// so "5" falls between 486 and 500 and a whole number beginning with 545 is still California.
std::optional<QString> LookUpIssuingState(QStringView input);
