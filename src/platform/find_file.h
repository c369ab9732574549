// SPDX-License-Identifier: GPL-3.0-or-later
// Files the user is told to put in a folder by name: found whatever the letter
// case, as on the file systems the device's owners mostly use.
#pragma once

#include <string>

namespace kr29 {

// The path of the regular file called name in directory (empty: the current
// one), in any ASCII letter case, the exact spelling first, then the first in
// sorted order. When there is none, the plain name in that directory.
std::string FindFileIgnoringCase(const std::string& directory, const std::string& name);

}  // namespace kr29
