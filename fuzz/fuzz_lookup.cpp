// libFuzzer target: any text, as UTF-16 code units, goes through the area-number lookup.
#include "areanumbertable.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const QStringView input(units.data(), static_cast<qsizetype>(units.size()));
    const std::optional<QString> result = LookUpIssuingState(input);
    if (!result)
        return 0;
    // Whatever matched, the answer is one of the table's own texts.
    for (const AreaEntry &entry : AreaNumberTable) {
        if (QStringView(entry.result.data(), static_cast<qsizetype>(entry.result.size()))
            == *result)
            return 0;
    }
    std::abort();
}
