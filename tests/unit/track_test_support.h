// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures for the track data tests: a private temporary directory, file
// helpers, and generated SBP records along a plausible track.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "track/sbp_record.h"

namespace kr29::test {

// In a namespace of its own (the code still says test::TempDir): the
// emulator tests' sim_host.h has another TempDir, and both are linked into one
// test program, where two classes of one name would break the one definition rule.
inline namespace track_files {

class TempDir {
public:
    TempDir()
    {
        // A new directory of a random name (create_directory fails on one that exists).
        std::random_device random;
        do {
            path_ = std::filesystem::temp_directory_path() / ("kr29-track-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace track_files

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The packed form of a UTC time given as seconds since 1970.
inline PackedDateTime PackUnixTime(std::int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds{seconds}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return PackDateTime(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                        static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
                        static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
}

constexpr std::int64_t kTrackStart = 1473250496;  // 2016-09-07 12:14:56 UTC

// count records one second apart, moving north-east from 22.5 N 114.05 E, the
// altitude swinging through sea level, every 50th record starting a new segment.
inline SbpRecord TrackRecord(std::size_t i)
{
    SbpRecord r;
    r.hdop = static_cast<std::uint8_t>(5 + i % 9);
    r.satellites = static_cast<std::uint8_t>(4 + i % 8);
    r.msec = static_cast<std::uint16_t>((i * 250) % 1000);
    r.utc = PackUnixTime(kTrackStart + static_cast<std::int64_t>(i));
    r.svidList = 0x0001A2C4;
    r.latitude = 225000000 + static_cast<std::int32_t>(i * 1234);
    r.longitude = 1140500000 + static_cast<std::int32_t>(i * 2345);
    r.altitude = static_cast<std::int32_t>(i % 400) * 37 - 3000;
    r.speed = static_cast<std::uint16_t>(500 + i % 700);
    r.course = static_cast<std::uint16_t>((i * 7) % 36000);
    r.climbRate = static_cast<std::int16_t>(static_cast<int>(i % 21) - 10);
    r.flags = i % 50 == 0 ? kSbpFlagBreak : 0;
    r.bpm = 72;
    return r;
}

// The bytes of a log file of these records, as the device sends them.
inline std::vector<std::uint8_t> LogBytes(const std::vector<SbpRecord>& records)
{
    std::vector<std::uint8_t> bytes(records.size() * kSbpRecordSize);
    for (std::size_t i = 0; i < records.size(); ++i) EncodeSbpRecord(records[i], bytes.data() + i * kSbpRecordSize);
    return bytes;
}

inline std::vector<std::uint8_t> TrackRecordBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count * kSbpRecordSize);
    for (std::size_t i = 0; i < count; ++i) EncodeSbpRecord(TrackRecord(i), bytes.data() + i * kSbpRecordSize);
    return bytes;
}

}  // namespace kr29::test
