// SPDX-License-Identifier: GPL-3.0-or-later
// The patterns of --match, alike on every OS: USB ids and wildcards.
#include <cctype>
#include <string>

#include "link/port_map.h"

namespace kr29 {

bool ParseUsbIds(const std::string& pattern, std::string& vendor, std::string& product)
{
    // Only the exact form hhhh:hhhh of 9 characters with the colon at index 4 is accepted; on
    // failure vendor and product are left untouched.
    if (pattern.size() != 9 || pattern[4] != ':') return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i != 4 && std::isxdigit(static_cast<unsigned char>(pattern[i])) == 0) return false;
    }
    std::string lower = pattern;
    // Both halves come back lowercase, so "ABCD:12ef" gives vendor "abcd" and product "12ef".
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    vendor = lower.substr(0, 4);
    product = lower.substr(5);
    return true;
}

// '?' takes any one character and '*' any run of them, with case counted. For "a*c" against
// "abbc", the star first takes nothing, then backtracks twice until 'c' meets 'c'.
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
