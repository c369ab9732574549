// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/text_positions.h"

#include <cstdio>

namespace kr29 {
namespace {

// At most seven decimals of a minute: with unit 10^7, a shift of 2^31 (degrees x 10^7) times 60
// times unit is about 1.3 x 10^18, still inside int64; an eighth decimal would overflow it.
constexpr int kMostDecimals = 7;

bool Digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// -1 for anything but a hex digit, so a checksum with a bad digit is left alone.
int HexValue(std::uint8_t c)
{
    if (Digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::int64_t TenTo(int power)
{
    std::int64_t value = 1;
    for (int i = 0; i < power; ++i) value *= 10;
    return value;
}

// The number at raw[begin, end) ("dddmm.mmmm", its dot at dot) moved by shift,
// written over out[begin, end); letter is the hemisphere's, turned if need be.
void MoveOne(const std::uint8_t* raw, std::uint8_t* out, std::size_t begin, std::size_t dot, std::size_t end,
             std::uint8_t& letter, std::int32_t shift)
{
    const bool latitude = letter == 'N' || letter == 'S';
    // For "12311.1200" with its dot at begin + 5: four decimals and three degree digits, the last
    // two digits before the dot being minutes.
    const int decimals = static_cast<int>(end - dot - 1);
    const int degreeDigits = static_cast<int>(dot - begin) - 2;
    const std::int64_t unit = TenTo(decimals);  // of a minute
    std::int64_t degrees = 0;
    for (std::size_t i = begin; i + 2 < dot; ++i) degrees = degrees * 10 + (raw[i] - '0');
    std::int64_t minutes = (raw[dot - 2] - '0') * 10 + (raw[dot - 1] - '0');
    std::int64_t fraction = 0;
    for (std::size_t i = dot + 1; i < end; ++i) fraction = fraction * 10 + (raw[i] - '0');
    // Everything in units of a minute's last decimal: "4916.4500" gives (49 x 60 + 16) x 10000 +
    // 4500 = 29564500, negative in the south or west.
    std::int64_t value = (degrees * 60 + minutes) * unit + fraction;
    if (letter == 'S' || letter == 'W') value = -value;
    // The shift in the same units, rounded to the nearest.
    const std::int64_t scaled = static_cast<std::int64_t>(shift) * 60 * unit;
    // Adding half of 10^7 before the truncating division rounds half away from zero; one degree
    // (10^7) with four decimals becomes 600000 units, sixty minutes.
    value += (scaled + (scaled < 0 ? -5000000 : 5000000)) / 10000000;
    const std::int64_t half = (latitude ? 90 : 180) * 60 * unit;
    if (latitude) {
        // Latitude stops at a pole instead of wrapping over it.
        value = value > half ? half : value < -half ? -half : value;
    } else {
        // Longitude wraps into [-180, 180) degrees; the second modulo undoes C++'s negative
        // remainder. 181 E becomes -179, so 179 W; 180 E itself comes out as 180 W.
        value = ((value + half) % (2 * half) + 2 * half) % (2 * half) - half;
    }
    // Zero counts as north or east.
    letter = latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E');
    if (value < 0) value = -value;
    char text[40];
    const int written = std::snprintf(text, sizeof text, "%0*lld%02lld.%0*lld", degreeDigits,
                                      static_cast<long long>(value / (60 * unit)),
                                      static_cast<long long>(value / unit % 60), decimals,
                                      static_cast<long long>(value % unit));
    // Degrees are zero-padded to the original count of degree digits, so a number of the same
    // width replaces raw's bytes one for one.
    if (written == static_cast<int>(end - begin)) {
        for (std::size_t i = begin; i < end; ++i) out[i] = static_cast<std::uint8_t>(text[i - begin]);
    } else {
        // Wider than the original (no room for three degree digits): no digit of it stays.
        for (std::size_t i = begin; i < end; ++i) out[i] = i == dot ? '.' : '0';
    }
}

// A sentence's checksum over out, where raw's was right.
void FixChecksums(const std::uint8_t* raw, std::uint8_t* out, std::size_t count)
{
    for (std::size_t dollar = 0; dollar < count; ++dollar) {
        if (raw[dollar] != '$') continue;
        // Each '$' starts a sentence whose checksum covers the bytes up to its '*' or the next
        // '$'; the same bytes are XORed in raw and in out.
        std::uint8_t rawSum = 0;
        std::uint8_t outSum = 0;
        std::size_t i = dollar + 1;
        for (; i < count && raw[i] != '*' && raw[i] != '$'; ++i) {
            rawSum ^= raw[i];
            outSum ^= out[i];
        }
        // Two hex digits must follow the '*' inside the text.
        if (i + 2 >= count || raw[i] != '*') continue;
        const int high = HexValue(raw[i + 1]);
        const int low = HexValue(raw[i + 2]);
        // A sentence whose checksum was already wrong keeps its wrong digits.
        if (high < 0 || low < 0 || (high << 4 | low) != rawSum) continue;
        // Lowercase hex digits stay lowercase.
        const char* digits = (raw[i + 1] >= 'a' || raw[i + 2] >= 'a') ? "0123456789abcdef" : "0123456789ABCDEF";
        out[i + 1] = static_cast<std::uint8_t>(digits[outSum >> 4]);
        out[i + 2] = static_cast<std::uint8_t>(digits[outSum & 15]);
    }
}

}  // namespace

void MoveTextPositions(const std::uint8_t* raw, std::uint8_t* out, std::size_t count, std::int32_t latitudeShift,
                       std::int32_t longitudeShift)
{
    std::size_t begin = 0;
    while (begin < count) {
        // A number starts the text or follows a comma.
        if (!Digit(raw[begin]) || (begin > 0 && raw[begin - 1] != ',')) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < count && Digit(raw[end])) ++end;
        // dot is where the integer digits stop, whether a dot is there or not.
        const std::size_t dot = end;
        if (end < count && raw[end] == '.') {
            ++end;
            while (end < count && Digit(raw[end])) ++end;
        }
        // ",N," or ",N*" or ",N" at the end of the text.
        const bool position = dot < count && raw[dot] == '.' && dot - begin >= 3 &&
                              static_cast<int>(end - dot - 1) <= kMostDecimals && end + 1 < count &&
                              raw[end] == ',' &&
                              (raw[end + 1] == 'N' || raw[end + 1] == 'S' || raw[end + 1] == 'E' ||
                               raw[end + 1] == 'W') &&
                              (end + 2 == count || raw[end + 2] == ',' || raw[end + 2] == '*');
        // Moved only with a dot, at least one degree digit before two minute digits, at most seven
        // decimals, and a hemisphere letter after the comma.
        if (position) {
            const bool latitude = raw[end + 1] == 'N' || raw[end + 1] == 'S';
            std::uint8_t letter = raw[end + 1];
            MoveOne(raw, out, begin, dot, end, letter, latitude ? latitudeShift : longitudeShift);
            out[end + 1] = letter;
        }
        begin = end > begin ? end : begin + 1;
    }
    // Checksums last, once every number and letter in out has moved.
    FixChecksums(raw, out, count);
}

}  // namespace kr29
