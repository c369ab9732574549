// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/time_zone.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "base/file_names.h"
#include "base/fixed_text.h"
#include "platform/zoneinfo_dir.h"

namespace kr29 {
namespace {

// Limit for offsets the user types in: ParseUtcOffset rejects anything beyond 15 hours either way.
constexpr std::int32_t kMaxOffsetSeconds = 15 * 3600;
// Old local mean times go beyond 15 hours (Asia/Manila's before 1845); a zone
// file may hold anything short of a day.
constexpr std::int32_t kMaxZoneFileOffset = 24 * 3600 - 1;
// A zone file is a few KB; anything far larger is not one.
constexpr std::size_t kMaxTzifSize = 1 << 20;

bool AllDigits(std::string_view text)
{
    // False for empty text, so an empty hours or minutes part fails the parse.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view digits)
{
    int value = 0;
    // Only called on text that AllDigits accepted and that is at most two digits long, so the
    // value stays between 0 and 99.
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

std::uint32_t ReadBe32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

std::int64_t ReadBe64(const std::uint8_t* p)
{
    // The first four bytes are the high half. The unsigned result is read as signed, so times
    // before 1970 come out negative.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ReadBe32(p)) << 32) | ReadBe32(p + 4));
}

// The counts of a TZif header, in the order the file gives them.
struct TzifCounts {
    std::uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

constexpr std::size_t kTzifHeaderSize = 44;

bool ReadHeader(std::span<const std::uint8_t> bytes, std::size_t at, TzifCounts& counts, char& version)
{
    // The size is checked before any addition, so at + 44 cannot overflow. The version byte sits
    // at offset 4, and the six big-endian counts start at offset 20.
    if (bytes.size() < kTzifHeaderSize || at > bytes.size() - kTzifHeaderSize) return false;
    const std::uint8_t* p = bytes.data() + at;
    if (p[0] != 'T' || p[1] != 'Z' || p[2] != 'i' || p[3] != 'f') return false;
    version = static_cast<char>(p[4]);
    counts = {ReadBe32(p + 20), ReadBe32(p + 24), ReadBe32(p + 28), ReadBe32(p + 32), ReadBe32(p + 36),
              ReadBe32(p + 40)};
    return true;
}

// Bytes of the data block after a header, with timeSize-byte times; more than
// any file holds when the counts are beyond any real zone's.
std::size_t DataBlockSize(const TzifCounts& c, std::size_t timeSize)
{
    // Each time takes timeSize bytes plus a one-byte type index, each type six bytes, each leap
    // record a time plus four bytes, and each indicator one byte. A one-byte index cannot reach
    // more than 256 types.
    constexpr std::uint32_t kLimit = 100000;
    if (c.time > kLimit || c.type > 256 || c.leap > kLimit || c.chars > kLimit || c.isut > 256 || c.isstd > 256)
        return SIZE_MAX;
    return c.time * timeSize + c.time + c.type * 6 + c.chars + c.leap * (timeSize + 4) + c.isstd + c.isut;
}

// The footer after the 64-bit block: "\n" rule "\n". Its rule, when it has one
// this reader knows.
std::optional<PosixTzRule> FooterRule(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // The footer must start exactly where the 64-bit block ends, with a newline, and its rule runs
    // to the next newline. A missing newline, an empty rule or one that ParsePosixTz rejects all
    // give no rule.
    if (at >= bytes.size() || bytes[at] != '\n') return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(bytes.data()) + at + 1;
    const std::string_view rest(begin, bytes.size() - at - 1);
    const std::size_t end = rest.find('\n');
    PosixTzRule rule;
    if (end == std::string_view::npos || end == 0 || !ParsePosixTz(rest.substr(0, end), rule)) return std::nullopt;
    return rule;
}

// The counts of the block the offsets are taken from.
bool UsableCounts(const TzifCounts& c) { return c.type != 0 && c.isut <= c.type && c.isstd <= c.type; }

}  // namespace

std::string DateText(std::int64_t daysSince1970)
{
    using namespace std::chrono;
    // std::chrono turns the day count into a Gregorian date, so negative counts fall before 1970.
    const year_month_day date{sys_days{days{daysSince1970}}};
    char text[16];
    char* out = fixed_text::PutInt(text, static_cast<int>(date.year()), 4);
    *out++ = '-';
    out = fixed_text::PutInt(out, static_cast<unsigned>(date.month()), 2);
    *out++ = '-';
    out = fixed_text::PutInt(out, static_cast<unsigned>(date.day()), 2);
    return std::string(text, out);
}

std::int32_t TimeZone::OffsetAt(std::int64_t utcSeconds) const
{
    // The rule covers the last transition and everything after it, or all time when the file lists
    // no transitions.
    if (rule && (transitions.empty() || utcSeconds >= transitions.back())) return rule->OffsetAt(utcSeconds);
    // The last transition at or before the instant.
    const auto after = std::upper_bound(transitions.begin(), transitions.end(), utcSeconds);
    if (after == transitions.begin()) return initialOffset;
    return offsets[static_cast<std::size_t>(after - transitions.begin() - 1)];
}

bool ParseUtcOffset(std::string_view text, std::int32_t& seconds)
{
    if (text == "Z" || text == "UTC") {
        seconds = 0;
        return true;
    }
    // A sign is required, and with only one character no digits can follow.
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return false;
    const int sign = text[0] == '-' ? -1 : 1;
    const std::string_view rest = text.substr(1);
    std::string_view hours, minutes;
    // Three forms: hours and exactly two minute digits around a colon, four digits as hhmm, or
    // hours alone. "+0530" gives 5 h 30 min; "+2" gives 2 h.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        hours = rest.substr(0, colon);
        minutes = rest.substr(colon + 1);
        if (minutes.size() != 2) return false;
    } else if (rest.size() == 4) {
        hours = rest.substr(0, 2);
        minutes = rest.substr(2);
    } else {
        hours = rest;
        minutes = "00";
    }
    if (hours.size() > 2 || !AllDigits(hours) || !AllDigits(minutes)) return false;
    const int h = Number(hours);
    const int m = Number(minutes);
    if (m > 59) return false;
    const std::int32_t total = (h * 60 + m) * 60;
    // The limit applies to the total, so "+15:00" passes and "+15:30" fails.
    if (total > kMaxOffsetSeconds) return false;
    seconds = sign * total;
    return true;
}

bool IsSafeZoneName(std::string_view name)
{
    // A leading slash would make the path absolute; a trailing slash would leave an empty last
    // part.
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    for (char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-' || c == '+' || c == '/';
        if (!allowed) return false;
    }
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find('/', begin);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(begin, end - begin);
        if (part.empty()) return false;  // "a//b"
        // end + 1 moves past the slash; after the last part, which ends at size, it passes size
        // and ends the loop.
        begin = end + 1;
    }
    // '.' is not allowed at all, so "." and ".." components cannot occur.
    return true;
}

bool ReadTzif(std::span<const std::uint8_t> bytes, TimeZone& zone, std::string& error)
{
    TzifCounts counts;
    char version = 0;
    if (!ReadHeader(bytes, 0, counts, version)) {
        error = "not a TZif file";
        return false;
    }
    std::size_t at = kTzifHeaderSize;
    // The version 1 block uses 4-byte times. Its size is needed in every case, since for version 2
    // and later it must be skipped.
    std::size_t timeSize = 4;
    std::size_t blockSize = DataBlockSize(counts, 4);
    // After a version 1 header this block is the one read; from version 2 on
    // it is skipped, and writers may leave it empty.
    if (blockSize > bytes.size() - at || (version < '2' && !UsableCounts(counts))) {
        error = "TZif file cut short or with impossible counts";
        return false;
    }
    if (version >= '2') {
        // The 64-bit block follows the 32-bit one and holds the whole range.
        at += blockSize;
        // The second header carries its own counts, which describe the 64-bit block.
        if (!ReadHeader(bytes, at, counts, version)) {
            error = "TZif file without its second header";
            return false;
        }
        at += kTzifHeaderSize;
        timeSize = 8;
        blockSize = DataBlockSize(counts, 8);
        if (blockSize > bytes.size() - at || !UsableCounts(counts)) {
            error = "TZif file cut short or with impossible counts";
            return false;
        }
    }
    // Block layout: the times, then one type index per time, then six-byte type records whose
    // first four bytes are the signed UT offset.
    const std::uint8_t* times = bytes.data() + at;
    const std::uint8_t* indices = times + counts.time * timeSize;
    const std::uint8_t* types = indices + counts.time;
    auto typeOffset = [&](std::uint32_t type) {
        return static_cast<std::int32_t>(ReadBe32(types + static_cast<std::size_t>(type) * 6));
    };
    // Every type is checked, used or not, before any is read as an offset.
    for (std::uint32_t t = 0; t < counts.type; ++t) {
        const std::int32_t offset = typeOffset(t);
        if (offset < -kMaxZoneFileOffset || offset > kMaxZoneFileOffset) {
            error = "TZif file with an offset of a day or more";
            return false;
        }
    }

    // Built in a local TimeZone and moved into zone only at the end, so any failure leaves zone as
    // it was.
    TimeZone read;
    read.name = zone.name;
    // Type 0 gives the offset before the first transition; UsableCounts made sure it exists.
    read.initialOffset = typeOffset(0);
    for (std::uint32_t i = 0; i < counts.time; ++i) {
        const std::int64_t when = timeSize == 8 ? ReadBe64(times + i * 8)
                                                : static_cast<std::int32_t>(ReadBe32(times + i * 4));
        // Transitions must rise strictly, because OffsetAt's binary search depends on that order.
        if (!read.transitions.empty() && when <= read.transitions.back()) {
            error = "TZif file with transitions out of order";
            return false;
        }
        if (indices[i] >= counts.type) {
            error = "TZif file with a transition to a type it does not have";
            return false;
        }
        read.transitions.push_back(when);
        read.offsets.push_back(typeOffset(indices[i]));
    }
    // Only the 64-bit layout has a footer; for version 1 the last transition's offset stays in
    // force.
    if (timeSize == 8) read.rule = FooterRule(bytes, at + blockSize);
    zone = std::move(read);
    return true;
}

bool LoadTimeZone(const std::string& text, TimeZone& zone, std::string& error)
{
    // Reset first, so a failed load leaves a zone holding only the name.
    zone = {};
    zone.name = text;
    std::int32_t seconds = 0;
    // Offsets are tried before names, so "UTC" is read as a zero offset and never looked up as a
    // file.
    if (ParseUtcOffset(text, seconds)) {
        zone.initialOffset = seconds;
        return true;
    }
    // The name becomes a path below, so it must pass this check first.
    if (!IsSafeZoneName(text)) {
        error = "\"" + text + "\" is neither an offset like +02:00 or -0530 nor a time zone name like Europe/Berlin";
        return false;
    }
    const std::string folder = ZoneInfoDirectory();
    if (folder.empty()) {
        error = "time zone " + text + " is not available here (no zoneinfo folder; set TZDIR, or give an offset like +02:00)";
        return false;
    }
    const std::string path = TextOf(PathOf(folder) / PathOf(text));
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        error = "unknown time zone " + text + " (no " + path + ")";
        return false;
    }
    // One byte more than the limit is read, so a file larger than the limit shows up as got >
    // kMaxTzifSize.
    std::vector<std::uint8_t> bytes(kMaxTzifSize + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(got);
    std::string problem;
    if (got > kMaxTzifSize || !ReadTzif(bytes, zone, problem)) {
        // problem is empty only when the size test failed, because ReadTzif is then never called.
        error = "time zone " + text + ": " + (problem.empty() ? "file too large" : problem) + " (" + path + ")";
        return false;
    }
    return true;
}

}  // namespace kr29
