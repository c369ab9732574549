// SPDX-License-Identifier: GPL-3.0-or-later
// Checking UTF-8, for the texts that carry a file or user name into a
// document that must be well-formed.
#pragma once

#include <cstddef>
#include <string_view>

namespace kr29 {

// The length of the UTF-8 sequence at text[i] (a lead byte of 0x80 or more),
// 0 when it is not one: a stray or missing continuation byte, an overlong
// form, a UTF-16 surrogate or a code beyond U+10FFFF. code is set to the
// character when given.
inline std::size_t Utf8Length(std::string_view text, std::size_t i, unsigned* code = nullptr)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    unsigned value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    if (code) *code = value;
    return length;
}

}  // namespace kr29
