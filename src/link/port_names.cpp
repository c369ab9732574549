// SPDX-License-Identifier: GPL-3.0-or-later
// The COMn names as the port selector and the command line read them, alike on
// every OS.
#include <cctype>
#include <string>

#include "link/port_map.h"

namespace kr29 {

int PortNumberOfName(std::string_view name)
{
    if (name.size() < 4) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    }
    std::size_t i = 3;
    while (i < name.size() && name[i] == ' ') ++i;
    int n = 0;
    bool digits = false;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        n = n * 10 + (name[i] - '0');
        digits = true;
        if (n > 1000) return 0;
    }
    if (!digits || i != name.size()) return 0;
    return n;
}

bool ParseUsbIds(const std::string& pattern, std::string& vendor, std::string& product)
{
    if (pattern.size() != 9 || pattern[4] != ':') return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i != 4 && std::isxdigit(static_cast<unsigned char>(pattern[i])) == 0) return false;
    }
    std::string lower = pattern;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    vendor = lower.substr(0, 4);
    product = lower.substr(5);
    return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view text)
{
    // Greedy with one backtrack point: the last * seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace kr29
