// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers written as fixed-width text, character for character what the printf
// conversion named at each function gives in the "C" locale, without parsing a
// format for every field (the track writers turn hundreds of thousands of
// records into text) and without the C library: whatever locale the program
// runs in (the window takes the user's), the decimal point is a point.
// Each Put function writes at out and returns the end of what it wrote (no NUL).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace kr29::fixed_text {

// The writers call these millions of times with constant widths: inlined, the
// padding and digit loops fold into a few instructions. In the unity build
// (eight files as one) GCC left them as calls, with a memset for each padding,
// and a full log's NMEA and PLT took 1.62 G instructions instead of 1.24 G.
#define KR29_FIXED_TEXT_INLINE [[gnu::always_inline]] inline

// The digits of value, most significant first, at least minDigits of them
// (leading zeros). Returns the end.
KR29_FIXED_TEXT_INLINE char* PutDigits(char* out, std::uint64_t value, int minDigits)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < minDigits) digits[count++] = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}

KR29_FIXED_TEXT_INLINE int DigitCount(std::uint64_t value)
{
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// A sign (when negative) and body characters, padded on the left to width:
// blanks before the sign, or zeros after it, as printf pads.
KR29_FIXED_TEXT_INLINE char* PadTo(char* out, bool negative, int bodyLength, int width, char pad)
{
    int padding = width - bodyLength - (negative ? 1 : 0);
    if (pad != '0')
        while (padding-- > 0) *out++ = pad;
    if (negative) *out++ = '-';
    if (pad == '0')
        while (padding-- > 0) *out++ = '0';
    return out;
}

// "%0*d" (pad '0') or "%*d" (pad ' ') with the given width; "%d" is width 0.
KR29_FIXED_TEXT_INLINE char* PutInt(char* out, std::int64_t value, int width = 0, char pad = '0')
{
    const bool negative = value < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    out = PadTo(out, negative, DigitCount(magnitude), width, pad);
    return PutDigits(out, magnitude, 1);
}

// The widest text PutFixed writes for a width up to 32: the largest double has
// 309 digits before the point.
constexpr int kMaxFixedLength = 360;

// PutFixed worked out exactly from the double's binary value, in whole-number
// arithmetic, rounding a tie to even as printf does. At most kMaxFixedLength
// characters for a width up to 32; decimals 0 to 9.
char* PutFixedExact(char* out, double value, int decimals, int width, char pad);

// "%*.*f" (pad ' ') or "%0*.*f" (pad '0') of value with 0 to 9 decimals.
//
// printf rounds the exact binary value, ties to even. The scaled value here
// carries one rounding error (at most a 2^-53 part of it); when that could
// decide the rounding, a value within that distance of a tie, the digits come
// from PutFixedExact. Elsewhere the nearest integer is unambiguous.
KR29_FIXED_TEXT_INLINE char* PutFixed(char* out, double value, int decimals, int width, char pad)
{
    static constexpr double kScale[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    static constexpr std::uint64_t kIntScale[10] = {1,      10,      100,      1000,      10000,
                                                    100000, 1000000, 10000000, 100000000, 1000000000};
    const double scaled = std::fabs(value) * kScale[decimals];
    if (scaled < 4e15) {  // also false for NaN
        const auto nearest = static_cast<std::uint64_t>(scaled + 0.5);
        const double off = scaled - static_cast<double>(nearest);  // exact
        if (std::fabs(off) < 0.5 - scaled * 1e-15) {
            const std::uint64_t whole = nearest / kIntScale[decimals];
            const int length = DigitCount(whole) + (decimals > 0 ? 1 + decimals : 0);
            out = PadTo(out, std::signbit(value), length, width, pad);
            out = PutDigits(out, whole, 1);
            if (decimals > 0) {
                *out++ = '.';
                out = PutDigits(out, nearest % kIntScale[decimals], decimals);
            }
            return out;
        }
    }
    return PutFixedExact(out, value, decimals, width, pad);
}

// "%.*f" of value as a string.
std::string FixedText(double value, int decimals);

// A number written as [+-]digits[.digits] or [+-].digits, nothing else (no
// exponent, no blanks, no comma whatever the locale), read as the nearest
// double (a tie to even), as strtod reads it in the "C" locale. False, and
// value untouched, for any other text or for more than 400 digits.
bool ParseFixed(std::string_view text, double& value);

#undef KR29_FIXED_TEXT_INLINE

}  // namespace kr29::fixed_text
