/*
 * Finds the place behind an area number by scanning a fixed table from the top until an entry
 * matches. The input is compared as UTF-16 text and never turned into a number, so its length and
 * characters count. An entry's kind decides how strictly its bounds are read: code lists demand
 * three digits, ranges take texts of other lengths, single codes want equality. The table is
 * constant, and lookups keep no state.
 */
#include "areanumbertable.h"

#include <algorithm>

namespace {

// Only ASCII digits pass. The length test is needed as well, because all_of() is true for an empty
// text.
bool isThreeDigits(std::u16string_view text)
{
    return text.size() == 3
        && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

bool AreaEntry::matches(std::u16string_view input) const
{
    // std::u16string_view compares code unit by code unit, the shorter text first when one
    // begins the other: no locale and no case folding can creep in.
    switch (kind) {
    // Without the digit test "0011" would count as New Hampshire, since as text it lies between
    // "001" and "003".
    case AreaKind::CodeList:
        // Among three-digit texts the text order is the order of the values, so a code lies in
        // the list exactly when it lies between the list's first and last code.
        return isThreeDigits(input) && low <= input && input <= high;
    case AreaKind::Range:
        // "14" finds New Jersey, as "135" < "14" < "158" in text order. Blanks are not trimmed:
        // "545 " is still California, but "573 " sorts after "573" and finds nothing.
        return low <= input && input <= high;
    case AreaKind::SingleCode:
        // Equality leaves no room for longer texts: "5200" is not Wyoming and finds no other
        // entry.
        return input == low;
    }
    return false;
}

// Tried in this order; no two entries match the same text, so the order never decides.
const std::array<AreaEntry, 56> AreaNumberTable = { {
    { AreaKind::CodeList, u"001", u"003", u"New Hampshire" },
    { AreaKind::CodeList, u"004", u"007", u"Maine" },
    { AreaKind::CodeList, u"008", u"009", u"Vermont" },
    { AreaKind::CodeList, u"010", u"034", u"Massachusetts" },
    { AreaKind::CodeList, u"035", u"039", u"Rhode Island" },
    { AreaKind::CodeList, u"040", u"049", u"Connecticut" },
    { AreaKind::CodeList, u"050", u"134", u"New York" },
    { AreaKind::Range, u"135", u"158", u"New Jersey" },
    { AreaKind::Range, u"159", u"211", u"Pennsylvania" },
    { AreaKind::Range, u"212", u"220", u"Maryland" },
    { AreaKind::Range, u"221", u"222", u"Delaware" },
    { AreaKind::Range, u"223", u"231", u"Virginia" },
    { AreaKind::Range, u"232", u"236", u"West Virginia" },
    { AreaKind::Range, u"237", u"246", u"North Carolina" },
    { AreaKind::Range, u"247", u"251", u"South Carolina" },
    { AreaKind::Range, u"252", u"260", u"Georgia" },
    { AreaKind::Range, u"261", u"267", u"Florida" },
    { AreaKind::Range, u"268", u"302", u"Ohio" },
    { AreaKind::Range, u"303", u"317", u"Indiana" },
    { AreaKind::Range, u"318", u"361", u"Illinois" },
    { AreaKind::Range, u"362", u"386", u"Michigan" },
    { AreaKind::Range, u"387", u"399", u"Wisconsin" },
    { AreaKind::Range, u"400", u"407", u"Kentucky" },
    { AreaKind::Range, u"408", u"415", u"Tennessee" },
    { AreaKind::Range, u"416", u"424", u"Alabama" },
    { AreaKind::Range, u"425", u"428", u"Mississippi" },
    { AreaKind::Range, u"429", u"432", u"Arkansas" },
    { AreaKind::Range, u"433", u"439", u"Louisiana" },
    { AreaKind::Range, u"440", u"448", u"Oklahoma" },
    { AreaKind::Range, u"449", u"467", u"Texas" },
    { AreaKind::Range, u"468", u"477", u"Minnesota" },
    { AreaKind::Range, u"478", u"485", u"Iowa" },
    { AreaKind::Range, u"486", u"500", u"Missouri" },
    { AreaKind::Range, u"501", u"502", u"North Dakota" },
    { AreaKind::Range, u"503", u"504", u"South Dakota" },
    { AreaKind::Range, u"505", u"508", u"Nebraska" },
    { AreaKind::Range, u"509", u"515", u"Kansas" },
    { AreaKind::Range, u"516", u"517", u"Montana" },
    { AreaKind::Range, u"518", u"519", u"Idaho" },
    { AreaKind::SingleCode, u"520", u"520", u"Wyoming" },
    { AreaKind::Range, u"521", u"524", u"Colorado" },
    { AreaKind::SingleCode, u"525", u"525", u"New Mexico" },
    { AreaKind::Range, u"526", u"527", u"Arizona" },
    { AreaKind::Range, u"528", u"529", u"Utah" },
    { AreaKind::SingleCode, u"530", u"530", u"Nevada" },
    { AreaKind::Range, u"531", u"539", u"Washington" },
    { AreaKind::Range, u"540", u"544", u"Oregon" },
    { AreaKind::Range, u"545", u"573", u"California" },
    { AreaKind::Range, u"602", u"626", u"California" },
    { AreaKind::SingleCode, u"574", u"574", u"Alaska" },
    { AreaKind::Range, u"575", u"576", u"Hawaii" },
    { AreaKind::Range, u"577", u"579", u"Washington,D.C." },
    { AreaKind::SingleCode, u"585", u"585", u"New Mexico" },
    { AreaKind::Range, u"586", u"595", u"Issued outside the continental U.S." },
    { AreaKind::Range, u"700", u"799", u"Railroad Employees" },
    { AreaKind::Range, u"900", u"999", u"Issued outside the continental U.S." },
} };

std::optional<QString> LookUpIssuingState(QStringView input)
{
    // Borrows the caller's characters without a copy; they need to live only until this call
    // returns.
    const std::u16string_view text(input.utf16(), static_cast<std::size_t>(input.size()));
    for (const AreaEntry &entry : AreaNumberTable) {
        // The length is passed along because a string_view promises no closing zero; the QString
        // gets its own copy.
        if (entry.matches(text))
            return QString::fromUtf16(
                entry.result.data(), static_cast<qsizetype>(entry.result.size()));
    }
    // Empty text ends here, and so do the gaps between entries, such as 000, 580 to 584 and 800 to
    // 899.
    return std::nullopt;
}
