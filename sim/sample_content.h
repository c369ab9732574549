// SPDX-License-Identifier: GPL-3.0-or-later
// Content a fresh emulated device starts with: a log of 32-byte SBP records
// along a plausible ride, a 64 KB track memory, and a firmware image.
#pragma once

#include "track/sbp_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kr29 {

constexpr std::size_t kLogRecordSize = 32;
constexpr std::size_t kTrackMemorySize = 65536;
constexpr std::size_t kTrackAreaSize = 16384;
constexpr std::size_t kTrackPointSize = 16;
constexpr std::size_t kMaxFirmwareSize = 131072;

// points records with valid, increasing times; the first record of each
// stretch carries the track-break flag.
std::vector<std::uint8_t> GenerateLogRecords(std::uint32_t points);

// Track areas 0 and 1 hold a track each, areas 2 and 3 are empty; everything
// after a track's last point reads FF as erased flash does.
std::vector<std::uint8_t> GenerateTrackMemory();

// A small image that carries version where the updater looks for its label.
std::vector<std::uint8_t> GenerateFirmwareImage(const std::string& version);

// The last version label ("V1.0G0907A" shape) in an image; empty when none.
std::string FindFirmwareLabel(const std::vector<std::uint8_t>& image);

}  // namespace kr29
