// SPDX-License-Identifier: GPL-3.0-or-later
// The stored COM and BAUD values: any text gives either the number it spells
// (an optional sign, then decimal digits, within 32 bits) or the default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings_values.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29;
    const std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_REQUIRE(SettingNumber(std::nullopt, kDefaultBaudSetting) == kDefaultBaudSetting);

    // A default no text can spell, so every other result was read from the text.
    constexpr long kUnspellable = std::numeric_limits<long>::min();
    const long value = SettingNumber(std::string_view(text), kUnspellable);
    if (value == kUnspellable) return 0;
    FUZZ_REQUIRE(value >= -2147483647L && value <= 2147483647L);
    std::size_t at = text[0] == '+' || text[0] == '-' ? 1 : 0;
    FUZZ_REQUIRE(at < text.size());
    for (; at < text.size(); ++at) FUZZ_REQUIRE(text[at] >= '0' && text[at] <= '9');
    FUZZ_REQUIRE(std::strtoll(text.c_str(), nullptr, 10) == value);
    return 0;
}
