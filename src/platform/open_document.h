// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a file or URL with the desktop's program for it (the KML after a
// conversion, the web map link). One file per OS implements it.
#pragma once

#include <string>

namespace kr29 {

// Starts the desktop's opener for target and does not wait for it. Give a file
// with an absolute path, so that no name can pass for an option of the opener.
// False when no opener could be started.
bool OpenDocument(const std::string& target);

}  // namespace kr29
