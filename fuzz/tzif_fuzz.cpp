// SPDX-License-Identifier: GPL-3.0-or-later
// The TZif reader on any bytes (a zone file is outside input): it never reads
// beyond them, and a zone it accepts has transitions in order with an offset
// each, under a day; the day split then puts every dated record in one day.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "track/day_split.h"
#include "track/time_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29;
    TimeZone zone;
    std::string error;
    if (!ReadTzif(std::span<const std::uint8_t>(data, size), zone, error)) {
        FUZZ_REQUIRE(!error.empty());
        return 0;
    }
    FUZZ_REQUIRE(zone.transitions.size() == zone.offsets.size());
    FUZZ_REQUIRE(std::is_sorted(zone.transitions.begin(), zone.transitions.end()));
    for (std::int32_t offset : zone.offsets) FUZZ_REQUIRE(offset > -86400 && offset < 86400);
    if (zone.rule) {
        FUZZ_REQUIRE(zone.rule->standardOffset > -90000 && zone.rule->standardOffset < 90000);
        FUZZ_REQUIRE(zone.rule->dstOffset > -90000 && zone.rule->dstOffset < 90000);
    }

    // The file's own bytes as records, split in its zone.
    const DaySplit split = SplitByDay(std::span<const std::uint8_t>(data, size), zone);
    std::size_t records = split.undated;
    for (const DayRecords& day : split.days) records += day.bytes.size() / 32;
    FUZZ_REQUIRE(records == size / 32);
    return 0;
}
