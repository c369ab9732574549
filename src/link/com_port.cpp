// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/com_port.h"

#include <cstdio>

namespace kr29 {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "COM" in any letter case at the start of text.
bool StartsWithCom(std::string_view text)
{
    if (text.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = text[i];
        // Each character is matched against the upper and the lower letter at its place, so "cOm"
        // passes too.
        if (c != "COM"[i] && c != "com"[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<ComPort> ComPort::Parse(std::string_view name)
{
    if (!StartsWithCom(name)) return std::nullopt;
    std::size_t i = 3;
    while (i < name.size() && name[i] == ' ') ++i;
    if (i == name.size()) return std::nullopt;
    int n = 0;
    for (; i < name.size(); ++i) {
        if (!IsDigit(name[i])) return std::nullopt;
        n = n * 10 + (name[i] - '0');
        // Checked after each digit, so a long digit run stops before it can overflow; leading
        // zeros count for nothing: "COM 003" is 3.
        if (n > kLast) return std::nullopt;
    }
    if (n < kFirst) return std::nullopt;
    return ComPort(n);
}

int ComPort::SelectorNumber(std::string_view text)
{
    // The first three characters are skipped without checking that they are COM.
    if (text.size() < 4) return 0;
    std::size_t i = 3;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamped at the int maximum, so any digit count fits; a minus sign negates the clamped
        // value.
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -value : value);
}

std::string ComPort::Name() const { return "COM" + std::to_string(number_); }

std::string ComPort::DisplayText() const
{
    char text[16];
    // Width three pads with blanks: 3 gives "COM  3".
    std::snprintf(text, sizeof text, "COM%3d", number_);
    return text;
}

}  // namespace kr29
