// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the two stored port settings: decimal text, with a default for a
// value that is missing or not a number. Free of Qt so the rules test alone.
#pragma once

#include <optional>
#include <string_view>

namespace kr29 {

constexpr int kDefaultComSetting = 0;        // no port
constexpr long kDefaultBaudSetting = 460800;  // BaudTable entry 7

// The whole text as a decimal integer (an optional sign, then digits only),
// else defaultValue. A missing value is nullopt.
long SettingNumber(std::optional<std::string_view> text, long defaultValue);

}  // namespace kr29
