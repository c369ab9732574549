// SPDX-License-Identifier: GPL-3.0-or-later
// The SBP converter on a whole file's bytes: the NMEA and PLT text it would
// write, in memory. Every record is one PLT line or counted as bad, and every
// NMEA line is a whole sentence with its checksum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "track/sbp_record.h"
#include "convert/sbp_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29;
    std::string nmea;
    std::string plt;
    ConvertStatistics statistics;
    ExportSbpText(
        std::span<const std::uint8_t>(data, size), statistics, [&nmea](std::string_view text) { nmea += text; },
        [&plt](std::string_view text) { plt += text; });

    FUZZ_REQUIRE(statistics.total <= size / kSbpRecordSize);
    FUZZ_REQUIRE(statistics.noFix <= statistics.total && statistics.bad <= statistics.total);
    fuzz::CheckNmeaText(nmea);
    const auto sentences = static_cast<std::size_t>(std::count(nmea.begin(), nmea.end(), '\n'));
    FUZZ_REQUIRE(sentences % 2 == 0 && sentences <= 2 * std::size_t{statistics.total});

    if (statistics.total == 0) {
        FUZZ_REQUIRE(plt.empty());
        return 0;
    }
    FUZZ_REQUIRE(plt.starts_with(kPltHeader));
    const std::string_view lines = std::string_view(plt).substr(std::string_view(kPltHeader).size());
    const auto lineCount = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    FUZZ_REQUIRE(lineCount == statistics.total - statistics.bad);
    // Seven fields a line: a value spilling over its width would not change that, a comma would.
    FUZZ_REQUIRE(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), ',')) == 6 * lineCount);
    return 0;
}
