// SPDX-License-Identifier: GPL-3.0-or-later
// printf-style formatting into a std::string, for the program's fixed texts.
// Whole numbers and strings only: a floating-point conversion follows the
// locale (a decimal comma in the window of a German user); numbers with
// decimals go through base/fixed_text.h.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kr29 {

template <typename... Args>
std::string FormatText(const char* format, Args... args)
{
    static_assert((!std::is_floating_point_v<Args> && ...),
                  "FormatText takes no floating-point argument: numbers with decimals go through base/fixed_text.h");
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// A decimal whole number as typed: an optional sign, then digits only, within 32 bits.
inline bool ParseInt32(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > 0x80000000LL) return false;
    }
    if (negative) v = -v;
    if (v < -0x80000000LL || v > 0x7FFFFFFFLL) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace kr29
