// SPDX-License-Identifier: GPL-3.0-or-later
// The decisions behind the port selector's list, kept free of Qt so they can be
// tested on their own: display texts, the sorted rebuild and the new-port warning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr29 {

// "COM%3d": the blanks make the text order equal to the port order below 1000.
std::string PortDisplayText(int number);

// The message box text for a port that appeared since the last build.
std::string NewPortWarning(std::string_view displayText);

// The working port list, kept from one rebuild to the next.
struct PortListState {
    std::vector<std::string> working;  // display texts of the last successful enumeration
    bool firstBuild = true;
};

struct PortListRebuild {
    std::vector<std::string> items;     // the selector's new items, sorted
    std::vector<std::string> newPorts;  // display texts to warn about, in enumeration order
};

// One rebuild. names: the system's port names in its order, or nullopt when the
// port map could not be read (the previous list is kept). currentItems: what the
// selector lists now. selectedPortNumber: SelectedPortNumber of its text.
PortListRebuild RebuildPortItems(PortListState& state, const std::optional<std::vector<std::string>>& names,
                                 const std::vector<std::string>& currentItems, int selectedPortNumber);

}  // namespace kr29
