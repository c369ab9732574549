// SPDX-License-Identifier: GPL-3.0-or-later
// The content of the browse grid (StringGrid1): one row per SBP record of the
// last log download, the byte sum printed as cum, the selected row and the map
// link. Cell texts are made when asked for, so a grid of 65536 records costs
// its 2 MiB of record bytes and nothing more; the window shows it through a
// model that reads from here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "track/sbp_record.h"

namespace kr29 {

// Columns 0 to 13 carry a heading and a value; column 14 stays empty.
constexpr int kLogGridColumnCount = 15;
constexpr int kLogGridHeadingCount = 14;

// Where the map link points unless a setting says otherwise.
constexpr char kDefaultMapHost[] = "https://maps.google.com";

// Heading of column 0 to 13; "" for any other column.
const char* LogGridHeading(int column);

// The text of one cell of a record's row. row is the grid row (1 for the first
// record), which column 0 shows. Columns outside 0 to 13 are empty.
std::string LogGridCellText(const SbpRecord& record, std::uint32_t row, int column);

// The map link for a point: host followed by
// "/maps?q=%s%ld.%07ld,%s%ld.%07ld&spn=0.05636,0.011996&t=k" and two blanks.
std::string MapLinkFor(std::string_view host, std::int32_t latitude, std::int32_t longitude);

// A cell's text as a decimal integer: an optional sign and digits, nothing else,
// within 32 bits. False for anything else (an empty cell, for one).
bool ParseGridInteger(std::string_view text, std::int32_t& value);

// A map host setting is taken only when it is an http or https address without
// blanks; anything else could be read as an option or a file by the opener.
bool IsUsableMapHost(std::string_view host);

class LogGrid {
public:
    // ResetLogGrid: n + 1 rows (headings in row 0), no records, byte sum 0.
    void ResetLogGrid(std::uint32_t points);
    // AppendLogGrid: count records of 32 bytes as the next rows. Returns the row counter.
    std::uint32_t AppendLogGrid(const std::uint8_t* records, std::uint32_t count);
    // Puts records read again over rows already written, from record index first
    // (0 for row 1), keeping the byte sum right.
    void ReplaceLogGridRecords(std::uint32_t first, const std::uint8_t* records, std::uint32_t count);

    std::uint32_t LogByteSum() const { return logByteSum_; }
    // Rows including the heading row: n + 1, or more when more records came.
    std::uint32_t RowCount() const;
    // Records appended since the last reset.
    std::uint32_t RowCounter() const { return static_cast<std::uint32_t>(records_.size() / kSbpRecordSize); }
    // Text of a cell: headings in row 0, "" in rows not written yet.
    std::string Cell(std::uint32_t row, int column) const;

    // StringGrid1SelectCell: remembers the row and, when its Lat and Lon cells
    // hold integers, makes the map link for it.
    void StringGrid1SelectCell(int column, std::uint32_t row);
    // StringGrid1DblClick: opens the map link through openLink when a row was
    // selected and a link exists. True when it asked openLink.
    bool StringGrid1DblClick();

    std::uint32_t SelectedRow() const { return selectedRow_; }
    const std::string& MapLink() const { return mapLink_; }
    const std::string& MapHost() const { return mapHost_; }
    // An unusable host (see IsUsableMapHost) leaves the default in place; false then.
    bool SetMapHost(std::string_view host);

    // Opens a link; the window sets the desktop's opener, tests a recorder.
    std::function<bool(const std::string&)> openLink;
    // Told after a reset, and after rows first..last (grid rows) got their records.
    std::function<void()> onReset;
    std::function<void(std::uint32_t first, std::uint32_t last)> onRowsWritten;

private:
    std::uint32_t points_ = 0;
    std::vector<std::uint8_t> records_;
    std::uint32_t logByteSum_ = 0;
    std::uint32_t selectedRow_ = 0;
    std::string mapLink_;
    std::string mapHost_ = kDefaultMapHost;
};

}  // namespace kr29
