// SPDX-License-Identifier: GPL-3.0-or-later
// Writing and erasing the device's 64 KB track memory. The memory is erased
// in 4 KB sectors, four quarters of four sectors each, every quarter after a
// Yes; it is written in blocks of 48 bytes, each acknowledged by the device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/session.h"

namespace kr29 {

// The image TRK_Upload sends, looked up in the current directory. It is not the
// name the track download writes, so a download is never uploaded by mistake.
constexpr char kTrackUploadImageName[] = "KR29_TRK_64KB_X.BIN";
constexpr std::size_t kTrackMemorySize = 65536;
constexpr std::uint32_t kTrackSectorSize = 4096;
constexpr std::uint32_t kTrackQuarterSize = 16384;
constexpr int kTrackQuarterCount = 4;
constexpr std::uint16_t kTrackBlockSize = 48;

enum class EraseOutcome {
    Erased,
    Declined,  // the user answered No
    NoPort,    // "COM port access error"
    Failed,    // a sector went unanswered three times
    Refused,   // another operation holds the port
};

// Asks "Clear Trk data?" and erases the four sectors of quarter q (0 to 3).
// Reports its own outcome; callers go on whatever it is.
EraseOutcome EraseTrackQuarter(Session& session, int quarter);

// TRK_Erase: the four quarters in order, each whatever the one before gave.
std::array<EraseOutcome, kTrackQuarterCount> EraseTrackMemory(Session& session);

enum class UploadResult {
    Ok,
    LoadFailed,  // "Load trk file(64K bin) failed!"
    SizeError,   // "Load trk file(64K bin) file size error!"
    NoPort,      // "Com Port Error!" after the erase
    Failed,      // a block went unanswered three times
    Refused,     // another operation holds the port
};

// Reads the upload image whole and checks its size, reporting either failure.
// Ok leaves exactly 65536 bytes in image.
UploadResult LoadTrackUploadImage(Frontend& ui, const std::string& fileName, std::vector<std::uint8_t>& image);

// Erases the four quarters (with their questions), then writes image (65536
// bytes) block by block with up to three attempts per block.
UploadResult WriteTrackImage(Session& session, const std::vector<std::uint8_t>& image);

// TRK_Upload: LoadTrackUploadImage, then WriteTrackImage. A wrong image is
// refused before any question is asked.
UploadResult UploadTrackImage(Session& session, const std::string& fileName);

// The upload image in directory (empty: the current one), found as
// kTrackUploadImageName in any letter case.
std::string FindTrackUploadImage(const std::string& directory);

}  // namespace kr29
