// SPDX-License-Identifier: GPL-3.0-or-later
// A full log for the track benchmarks: 8 MiB of SBP records (262144), one a
// second along a line with valid times throughout, and a scratch folder.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "track/sbp_record.h"
#include "base/whole_file.h"

namespace kr29::bench {

constexpr std::size_t kFullLogRecords = kWholeFileLimit / kSbpRecordSize;  // 262144

inline std::vector<std::uint8_t> MakeFullLog()
{
    std::vector<std::uint8_t> bytes(kFullLogRecords * kSbpRecordSize);
    for (std::size_t i = 0; i < kFullLogRecords; ++i) {
        SbpRecord r;
        r.hdop = static_cast<std::uint8_t>(5 + i % 9);
        r.satellites = 9;
        r.msec = static_cast<std::uint16_t>(i * 250 % 1000);
        const std::size_t s = i % 86400;
        r.utc = PackDateTime(2016, 9, 1 + static_cast<int>(i / 86400), static_cast<int>(s / 3600),
                             static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
        r.latitude = 225000000 + static_cast<std::int32_t>(i * 123);
        r.longitude = 1140500000 - static_cast<std::int32_t>(i * 234);
        r.altitude = static_cast<std::int32_t>(i % 5000) - 1000;
        r.speed = static_cast<std::uint16_t>(i % 3000);
        r.course = static_cast<std::uint16_t>(i % 36000);
        EncodeSbpRecord(r, bytes.data() + i * kSbpRecordSize);
    }
    return bytes;
}

struct ScratchDir {
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kr29-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    // Writes bytes as a file of the folder; its full name.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const std::string file = (path / name).string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::filesystem::path path;
};

}  // namespace kr29::bench
