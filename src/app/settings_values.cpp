// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings_values.h"

#include <charconv>

namespace kr29 {

// Gives defaultValue for a missing text, an empty or sign-only text, any character after the sign
// that is not a digit, or a magnitude above 2147483647. So "-57600" gives -57600, while "+", "12a"
// and " 7" give defaultValue.
long SettingNumber(std::optional<std::string_view> text, long defaultValue)
{
    if (!text) return defaultValue;
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A second sign, as in "+-5", stops here, because the unsigned from_chars would not accept it.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return defaultValue;
    unsigned long long magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Text left over after the digits, or a number too large for 64 bits, also gives the default.
    if (error != std::errc() || end != digits.data() + digits.size()) return defaultValue;
    // The stored values are ports and baud rates; anything past 32 bits is not one.
    if (magnitude > 2147483647ULL) return defaultValue;
    long value = static_cast<long>(magnitude);
    return negative ? -value : value;
}

}  // namespace kr29
