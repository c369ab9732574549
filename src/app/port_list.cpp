// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/port_list.h"

#include "link/com_port.h"

#include <algorithm>
#include <cctype>

namespace kr29 {

namespace {

// Three-way comparison that ignores ASCII case byte by byte through toupper; the cast to unsigned
// char keeps bytes above 127 in the range toupper accepts.
int CompareNoCase(std::string_view a, std::string_view b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first, so "COM" comes before
    // "com1".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// True when any item equals text ignoring case; an empty list gives false.
bool ContainsNoCase(const std::vector<std::string>& items, std::string_view text)
{
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& item) { return CompareNoCase(item, text) == 0; });
}

}  // namespace

std::string PortDisplayText(int number) { return ComPort(number).DisplayText(); }

std::string NewPortWarning(std::string_view displayText)
{
    std::string text = "New device plugged in port ";
    text += displayText;
    text += "\rPlease check COM port selection again!";
    return text;
}

PortListRebuild RebuildPortItems(PortListState& state, const std::optional<std::vector<std::string>>& names,
                                 const std::vector<std::string>& currentItems, int selectedPortNumber)
{
    PortListRebuild result;
    // With nullopt the working list is neither cleared nor refilled, so the previous enumeration
    // is sorted and returned again and newPorts stays empty.
    if (names) {
        state.working.clear();
        const std::size_t n = names->size();
        for (const std::string& name : *names) {
            int number = ComPort::SelectorNumber(name);
            std::string text = PortDisplayText(number);
            state.working.push_back(text);
            // A port is reported as new only when all of these hold: its text is not in the
            // selector, this is not the first build, the selector is not empty, the system now
            // gives more names than the selector lists, and its number differs from the low byte
            // of selectedPortNumber. Example: the selector lists 2 items, 3 names arrive, and the
            // third text is absent, so it is warned about unless it is the selected port.
            bool isNew = !ContainsNoCase(currentItems, text) && !state.firstBuild && !currentItems.empty() &&
                         n > currentItems.size() && number != (selectedPortNumber & 0xFF);
            if (isNew) result.newPorts.push_back(text);
        }
    }
    // A stable sort keeps the system's order among texts that are equal apart from case.
    std::stable_sort(state.working.begin(), state.working.end(),
                     [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    result.items = state.working;
    // This is cleared even after a nullopt build, so only the very first call suppresses warnings.
    state.firstBuild = false;
    return result;
}

}  // namespace kr29
