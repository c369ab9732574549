// SPDX-License-Identifier: GPL-3.0-or-later
// Leaflet's script and style sheet, built into the program (from Debian's
// libjs-leaflet), so a track report page carries its map library inside.
#pragma once

#include <cstddef>
#include <string_view>

namespace kr29 {

std::string_view LeafletScript();
std::string_view LeafletStyle();

}  // namespace kr29
