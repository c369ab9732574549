// SPDX-License-Identifier: GPL-3.0-or-later
// The place of the stored settings, made at start so that it exists from the
// first run on, as the registry key does where the settings live in the registry.
#pragma once

class QSettings;

namespace kr29 {

// Creates the organisation's settings key (here: the directory that holds the
// settings file) when missing. Writes no value.
void CreateSettingsKey(const QSettings& settings);

}  // namespace kr29
