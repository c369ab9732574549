// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/log_grid.h"

#include "base/fixed_text.h"
#include "base/text_format.h"

#include <cstdio>
#include <limits>

#include "platform/open_document.h"

namespace kr29 {
namespace {

// Headings for columns 0 to 13, in the same order as the switch in LogGridCellText; kLatColumn and
// kLonColumn must keep pointing at "Lat" and "Lon".
const char* const kHeadings[kLogGridHeadingCount] = {"SBP-W2", "HDOP", "SVID#", "Msec",  "UTC",        "SVID List",
                                                     "Lat",    "Lon",  "Alt",   "SOG",   "COG",        "Climb Rate",
                                                     "Flags",  "BPM"};

constexpr int kLatColumn = 6;
constexpr int kLonColumn = 7;


}  // namespace

const char* LogGridHeading(int column)
{
    // Any column outside the table, including a negative one, gets an empty heading instead of
    // reading past the array.
    return column >= 0 && column < kLogGridHeadingCount ? kHeadings[column] : "";
}

// Builds one cell's text from the decoded record each time it is asked for. Column 0 shows the
// grid row passed in, not a field of the record.
std::string LogGridCellText(const SbpRecord& r, std::uint32_t row, int column)
{
    switch (column) {
    case 0:
        return std::to_string(row);
    case 1:
        // hdop counts fifths: 23 gives 23 / 5 = 4 and (23 % 5) * 2 = 6, shown as " 4.6" because
        // %2d pads to two places.
        return FormatText("%2d.%0d", r.hdop / 5, (r.hdop % 5) * 2);
    case 2:
        return std::to_string(r.satellites);
    case 3:
        return std::to_string(r.msec);
    case 4: {
        DateTimeParts t;
        DecodePackedDateTime(r.utc, t);
        // A second of 60 or more stands for a time the receiver did not have yet.
        if (t.second >= 60) return "2008-01-01 00:00:00";
        return FormatText("%04d-%02d-%02d %02d:%02d:%02d", t.year + 2000, t.month, t.day, t.hour, t.minute, t.second);
    }
    case 5:
        return FormatText("%08xh", static_cast<unsigned>(r.svidList));
    case 6:
        return std::to_string(r.latitude);
    case 7:
        return std::to_string(r.longitude);
    case 8:
        return std::to_string(r.altitude);
    case 9:
        // For example, speed 1852 gives 1852 * 36 / 1851.9648 ≈ 36.00, printed with two decimals.
        return fixed_text::FixedText(r.speed * 36.0 / 1851.9648, 2);
    case 10:
        // course holds hundredths: 12345 shows as "123.45", and 507 shows as "5.07" because of the
        // %02d.
        return FormatText("%d.%02d", r.course / 100, r.course % 100);
    case 11:
        return std::to_string(r.climbRate);
    case 12:
        return FormatText("%02xh", static_cast<unsigned>(r.flags));
    case 13:
        return std::to_string(r.bpm);
    default:
        return {};
    }
}

std::string MapLinkFor(std::string_view host, std::int32_t latitude, std::int32_t longitude)
{
    // 64 bits, so that the most negative value can be negated.
    std::int64_t lat = latitude;
    std::int64_t lon = longitude;
    // The sign is written separately because lat / 10000000 truncates toward zero, so -1234567
    // would otherwise print as "0.1234567" without its minus. For example, 473977000 gives
    // "47.3977000".
    const char* latSign = lat < 0 ? "-" : "";
    const char* lonSign = lon < 0 ? "-" : "";
    if (lat < 0) lat = -lat;
    if (lon < 0) lon = -lon;
    char query[128];
    std::snprintf(query, sizeof query, "/maps?q=%s%lld.%07lld,%s%lld.%07lld&spn=0.05636,0.011996&t=k  ", latSign,
                  static_cast<long long>(lat / 10000000), static_cast<long long>(lat % 10000000), lonSign,
                  static_cast<long long>(lon / 10000000), static_cast<long long>(lon % 10000000));
    // The query ends in two blanks, which StringGrid1DblClick strips before opening the link.
    return std::string(host) + query;
}

bool ParseGridInteger(std::string_view text, std::int32_t& value) { return ParseInt32(text, value); }

bool IsUsableMapHost(std::string_view host)
{
    if (!host.starts_with("https://") && !host.starts_with("http://")) return false;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // A space, a control character or DEL anywhere rejects the whole host, so an accepted link
        // never contains a blank.
        if (u <= 0x20 || u == 0x7F) return false;
    }
    // A bare scheme with nothing after it is refused too.
    return host != "https://" && host != "http://";
}

void LogGrid::ResetLogGrid(std::uint32_t points)
{
    logByteSum_ = 0;
    records_.clear();
    // Asks the vector to give back the memory of an earlier large download, not just to forget its
    // rows.
    records_.shrink_to_fit();
    // points_ only sizes RowCount; the rows past RowCounter() read as blank until records arrive.
    points_ = points;
    // Called after the state is cleared, so a listener that reads RowCount or Cell sees the empty
    // grid.
    if (onReset) onReset();
}

std::uint32_t LogGrid::AppendLogGrid(const std::uint8_t* records, std::uint32_t count)
{
    // The caller must supply count * 32 bytes. A count of 0 appends nothing and fires no callback.
    const std::size_t bytes = static_cast<std::size_t>(count) * kSbpRecordSize;
    // The byte sum is a uint32_t, so on long logs it wraps modulo 2^32.
    for (std::size_t i = 0; i < bytes; ++i) logByteSum_ += records[i];
    // Taken before the insert: appending 3 records to 10 reports rows 11 to 13.
    const std::uint32_t firstRow = RowCounter() + 1;
    records_.insert(records_.end(), records, records + bytes);
    if (count > 0 && onRowsWritten) onRowsWritten(firstRow, RowCounter());
    return RowCounter();
}

void LogGrid::ReplaceLogGridRecords(std::uint32_t first, const std::uint8_t* records, std::uint32_t count)
{
    // Only rows already appended can be replaced. A first at or past the end, or a count of 0,
    // does nothing.
    if (first >= RowCounter() || count == 0) return;
    // Clamped to the rows that exist. With 10 records, first 8 and count 5 become count 2, so rows
    // 9 and 10 are reported.
    if (count > RowCounter() - first) count = RowCounter() - first;
    std::uint8_t* target = records_.data() + static_cast<std::size_t>(first) * kSbpRecordSize;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * kSbpRecordSize; ++i) {
        // Taking away the old byte and adding the new one keeps the sum equal to a fresh sum of
        // all bytes, because unsigned wrap-around cancels out.
        logByteSum_ = logByteSum_ - target[i] + records[i];
        target[i] = records[i];
    }
    if (onRowsWritten) onRowsWritten(first + 1, first + count);
}

std::uint32_t LogGrid::RowCount() const
{
    // The larger of the expected point count and the records received, plus the heading row. For
    // example, points 100 with 3 records gives 101.
    const std::uint32_t rows = RowCounter() > points_ ? RowCounter() : points_;
    return rows + 1;
}

std::string LogGrid::Cell(std::uint32_t row, int column) const
{
    if (row == 0) return LogGridHeading(column);
    // Rows counted through points_ but not yet filled read as empty.
    if (row > RowCounter()) return {};
    // Grid row 1 holds record 0, so its bytes start at (row - 1) * 32.
    const SbpRecord record = DecodeSbpRecord(records_.data() + static_cast<std::size_t>(row - 1) * kSbpRecordSize);
    return LogGridCellText(record, row, column);
}

void LogGrid::StringGrid1SelectCell(int, std::uint32_t row)
{
    // Stored before any check, so selecting row 0 makes StringGrid1DblClick refuse, even though
    // mapLink_ keeps its last value.
    selectedRow_ = row;
    if (row == 0) return;
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    // The Lat and Lon cells are std::to_string of the record's integers, so parsing them gives
    // back the raw values. A row not yet written gives "" and fails.
    if (!ParseGridInteger(Cell(row, kLatColumn), latitude) || !ParseGridInteger(Cell(row, kLonColumn), longitude)) {
        return;  // the link of the row selected before stays
    }
    mapLink_ = MapLinkFor(mapHost_, latitude, longitude);
}

bool LogGrid::StringGrid1DblClick()
{
    if (selectedRow_ == 0 || mapLink_.empty()) return false;
    // The two blanks that end the link mean nothing to a browser.
    std::string link = mapLink_;
    while (!link.empty() && link.back() == ' ') link.pop_back();
    // The method returns true whether the link went to openLink or to OpenDocument; neither call's
    // result is looked at.
    if (openLink) {
        openLink(link);
    } else {
        OpenDocument(link);
    }
    return true;
}

bool LogGrid::SetMapHost(std::string_view host)
{
    if (!IsUsableMapHost(host)) return false;
    while (host.size() > 8 && host.back() == '/') host.remove_suffix(1);  // the path brings its own
    mapHost_ = std::string(host);
    return true;
}

}  // namespace kr29
