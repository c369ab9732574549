// SPDX-License-Identifier: GPL-3.0-or-later
// SBP records to the text of the NMEA and OziExplorer PLT files, in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kr29 {

// Records are turned into text this many at a time, into one reused buffer.
constexpr std::size_t kExportBlockRecords = 4096;
constexpr std::size_t kExportTextBufferSize = 737536;

extern const char kPltHeader[];

// How many of a block's first records the NMEA file leaves out: two when the
// first carries A0 A2 at offsets 2, 3 and FD at 6 (a header the file-level rule
// let through; fewer when the block is shorter), else none.
std::size_t NmeaBlockSkippedRecords(const std::uint8_t* firstRecord, std::size_t count);

// The order of a record's two sentences. The .NMEA file has $GPRMC first, as
// other programs expect of it. GPSBabel's NMEA reader, though, ends a point at
// the next $GPRMC, so from that order it gives each place the next record's
// time; with $GPGGA first every point is one record at its own time.
enum class NmeaOrder { RmcFirst, GgaFirst };

// Two sentences per record ($GPRMC and $GPGGA, each with its checksum, in the
// order given) into text, which is replaced. A block whose first record carries
// A0 A2 at offsets 2, 3 and FD at 6 loses its first two records (a header the
// file-level rule let through). Returns the number of characters.
std::size_t WriteNmeaBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text,
                           NmeaOrder order = NmeaOrder::RmcFirst);

// One PLT line per record whose date and time are valid, after the header when
// withHeader is set, into text, which is replaced. A record whose time is invalid
// or whose date is not a calendar date is left out on its own; skipped (when
// given) is increased by the number left out. Returns the number of characters.
std::size_t WritePltBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text, bool withHeader,
                          std::uint32_t* skipped = nullptr);

// Label_convert_statistic. The caller keeps it between conversions: a conversion
// that cannot load its file leaves it as it was.
struct ConvertStatistics {
    std::uint32_t total = 0;  // records of the last loaded file (after any header)
    std::uint32_t noFix = 0;  // records with no satellite used
    std::uint32_t bad = 0;    // records left out of the PLT file for their date or time
};
// "[Total:%u,No Fix:%u,Bad:%u]"
std::string StatisticsText(const ConvertStatistics& statistics);

// The text of the NMEA and PLT files from SBP data in memory (a 64-byte header,
// recognised by A0 A2 at offsets 2 and 3, is skipped), in blocks of
// kExportBlockRecords: every NMEA block to nmeaText first, then every PLT block
// (the first with the header) to pltText. statistics is replaced.
void ExportSbpText(std::span<const std::uint8_t> data, ConvertStatistics& statistics,
                   const std::function<void(std::string_view)>& nmeaText,
                   const std::function<void(std::string_view)>& pltText);

// The NMEA text GPSBabel reads to write GPX and KML: the records of the .NMEA
// file, in the same blocks, with $GPGGA before $GPRMC.
void WriteGgaFirstNmeaText(std::span<const std::uint8_t> data, const std::function<void(std::string_view)>& nmeaText);

}  // namespace kr29
