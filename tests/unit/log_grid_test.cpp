// SPDX-License-Identifier: GPL-3.0-or-later
// The browse grid's cells and the map link.
#include <gtest/gtest.h>

#include <climits>

#include "track/log_grid.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The worked record: 2016-09-07 12:34:56, 22.5123456 N, 114.0512347 E.
const Bytes kWorkedRecord = {0x07, 0x09, 0xF4, 0x01, 0xB8, 0xC8, 0x4E, 0x32, 0xC4, 0xA2, 0x01,
                             0x00, 0x80, 0x1C, 0x6B, 0x0D, 0x5B, 0xD6, 0xFA, 0x43, 0x39, 0x30,
                             0x00, 0x00, 0xE8, 0x03, 0x39, 0x30, 0xF4, 0xFF, 0x08, 0x48};
// Expected links are built from this default host, so the link tests follow whatever value
// kDefaultMapHost has rather than spelling it out.
const std::string kHost = kDefaultMapHost;

// Encodes a record that sets only latitude, longitude and UTC, leaving every other field as
// SbpRecord default-constructs it; the default time is an arbitrary valid one.
Bytes RecordAt(std::int32_t latitude, std::int32_t longitude, PackedDateTime utc = PackDateTime(2016, 9, 7, 1, 2, 3))
{
    SbpRecord r;
    r.latitude = latitude;
    r.longitude = longitude;
    r.utc = utc;
    // EncodeSbpRecord receives only a pointer, so the buffer is sized to a full record before the
    // call.
    Bytes bytes(kSbpRecordSize);
    EncodeSbpRecord(r, bytes.data());
    return bytes;
}

// Reads every column of one row through Cell so a whole row compares in a single assertion.
std::vector<std::string> Row(const LogGrid& grid, std::uint32_t row)
{
    std::vector<std::string> cells;
    for (int c = 0; c < kLogGridColumnCount; ++c) cells.push_back(grid.Cell(row, c));
    return cells;
}

TEST(LogGrid, WorkedRecordFillsItsRowUnderTheHeadings)
{
    LogGrid grid;
    // Sizing for three records gives four rows, the heading row plus one per record, before any
    // record arrives.
    grid.ResetLogGrid(3);
    // The return value is expected to be the count of records taken, here one.
    EXPECT_EQ(grid.AppendLogGrid(kWorkedRecord.data(), 1), 1u);
    EXPECT_EQ(Row(grid, 0), (std::vector<std::string>{"SBP-W2", "HDOP", "SVID#", "Msec", "UTC", "SVID List", "Lat",
                                                      "Lon", "Alt", "SOG", "COG", "Climb Rate", "Flags", "BPM", ""}));
    // Latitude and longitude show as raw integers in ten-millionths of a degree: 225123456 is the
    // 22.5123456 the map link prints for the same position.
    EXPECT_EQ(Row(grid, 1),
              (std::vector<std::string>{"1", " 1.4", "9", "500", "2016-09-07 12:34:56", "0001a2c4h", "225123456",
                                        "1140512347", "12345", "19.44", "123.45", "-12", "08h", "72", ""}));
    // n + 1 rows whatever has arrived; rows not written yet are empty.
    EXPECT_EQ(grid.RowCount(), 4u);
    // An unwritten row compares equal to kLogGridColumnCount empty strings, not to a shorter
    // vector.
    EXPECT_EQ(Row(grid, 2), std::vector<std::string>(kLogGridColumnCount));
}

TEST(LogGrid, UtcColumnShowsA2008PlaceholderOnlyForSecondsOf60AndMore)
{
    struct Case {
        PackedDateTime utc;
        const char* shown;
    } cases[] = {
        {PackDateTime(2016, 9, 7, 12, 34, 61), "2008-01-01 00:00:00"},
        {PackDateTime(2016, 9, 7, 12, 34, 60), "2008-01-01 00:00:00"},
        {PackDateTime(2016, 9, 7, 12, 61, 59), "2016-09-07 12:61:59"},  // no other validity rule
        {PackDateTime(2015, 12, 31, 23, 59, 59), "2015-12-31 23:59:59"},
        {0, "2255-12-00 00:00:00"},  // year 255 of the 8-bit arithmetic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        SbpRecord r;
        r.utc = c.utc;
        // Row 1, column 4 is the UTC column under the headings checked above; only the utc field
        // is set on the record.
        EXPECT_EQ(LogGridCellText(r, 1, 4), c.shown);
    }
}

TEST(LogGrid, ByteSumCoversEveryAppendedByteAndFollowsCorrections)
{
    LogGrid grid;
    grid.ResetLogGrid(2);
    // Two records of all 0xFF make 64 bytes, so kSbpRecordSize is 32 here and the expected sum is
    // 64 * 255 = 16320.
    Bytes ff(2 * kSbpRecordSize, 0xFF);
    grid.AppendLogGrid(ff.data(), 2);
    EXPECT_EQ(grid.LogByteSum(), 64u * 255u);
    // Index 1 is the second record, shown on grid row 2; the sum loses its 32 bytes of 0xFF and
    // gains the worked record's bytes, while the first record's 32 * 255 stay.
    grid.ReplaceLogGridRecords(1, kWorkedRecord.data(), 1);
    std::uint32_t worked = 0;
    for (std::uint8_t b : kWorkedRecord) worked += b;
    EXPECT_EQ(grid.LogByteSum(), 32u * 255u + worked);
    EXPECT_EQ(grid.Cell(2, 6), "225123456");
    // A reset clears both the sum and the row counter, and the row count becomes the new capacity
    // plus one, 5 + 1 = 6.
    grid.ResetLogGrid(5);
    EXPECT_EQ(grid.LogByteSum(), 0u);
    EXPECT_EQ(grid.RowCounter(), 0u);
    EXPECT_EQ(grid.RowCount(), 6u);
}

TEST(MapLink, PathAndQueryForEachSign)
{
    struct Case {
        std::int32_t lat, lon;
        const char* query;
    } cases[] = {
        {225123456, 1140512347, "/maps?q=22.5123456,114.0512347&spn=0.05636,0.011996&t=k  "},
        {-5000000, -1140512347, "/maps?q=-0.5000000,-114.0512347&spn=0.05636,0.011996&t=k  "},
        {0, 7, "/maps?q=0.0000000,0.0000007&spn=0.05636,0.011996&t=k  "},
        {INT_MIN, INT_MAX, "/maps?q=-214.7483648,214.7483647&spn=0.05636,0.011996&t=k  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Each expected link is the host, then the query with two trailing spaces; values under
        // one degree keep their sign (-5000000 gives -0.5000000) and INT_MIN prints without
        // overflow as -214.7483648.
        EXPECT_EQ(MapLinkFor(kHost, c.lat, c.lon), kHost + c.query);
    }
}

TEST(MapLink, SelectionKeepsTheLastGoodLinkAndDoubleClickOpensIt)
{
    LogGrid grid;
    std::vector<std::string> opened;
    // The callback collects every link the grid tries to open and reports success, so the test
    // sees exactly what a double-click opens.
    grid.openLink = [&](const std::string& link) {
        opened.push_back(link);
        return true;
    };
    grid.ResetLogGrid(3);
    Bytes records = kWorkedRecord;
    Bytes south = RecordAt(-5000000, -1140512347);
    records.insert(records.end(), south.begin(), south.end());
    grid.AppendLogGrid(records.data(), 2);

    // Before any selection nothing opens.
    EXPECT_FALSE(grid.StringGrid1DblClick());

    // The second argument is the row: after selecting (6, 3) SelectedRow reports 3.
    grid.StringGrid1SelectCell(3, 1);
    const std::string first = kHost + "/maps?q=22.5123456,114.0512347&spn=0.05636,0.011996&t=k  ";
    EXPECT_EQ(grid.MapLink(), first);
    grid.StringGrid1SelectCell(0, 2);
    EXPECT_EQ(grid.MapLink(), kHost + "/maps?q=-0.5000000,-114.0512347&spn=0.05636,0.011996&t=k  ");

    // Row 3 is empty: the link of row 2 stays, and a double-click opens row 2's point.
    grid.StringGrid1SelectCell(6, 3);
    // Selecting the empty row 3 still moves the selection, but MapLink keeps the link built from
    // row 2.
    EXPECT_EQ(grid.SelectedRow(), 3u);
    EXPECT_TRUE(grid.StringGrid1DblClick());
    ASSERT_EQ(opened.size(), 1u);
    // The opened link lacks the two trailing spaces that MapLink returns.
    EXPECT_EQ(opened[0], kHost + "/maps?q=-0.5000000,-114.0512347&spn=0.05636,0.011996&t=k");

    // The heading row selects row 0: no link is opened then.
    grid.StringGrid1SelectCell(1, 0);
    // With the heading row selected the double-click reports false and the callback is not called
    // again.
    EXPECT_FALSE(grid.StringGrid1DblClick());
    EXPECT_EQ(opened.size(), 1u);
}

TEST(MapLink, GridIntegersAreSignAndDigitsOnly)
{
    std::int32_t v = 0;
    // The full int32 range is accepted, INT_MIN included, and a leading plus sign is allowed.
    EXPECT_TRUE(ParseGridInteger("-2147483648", v));
    EXPECT_EQ(v, INT_MIN);
    EXPECT_TRUE(ParseGridInteger("+12", v));
    EXPECT_EQ(v, 12);
    // Rejected: empty text, a lone sign, a value one past INT_MAX, surrounding spaces, a decimal
    // point and a hex prefix.
    for (const char* bad : {"", "-", "2147483648", "12 ", " 12", "1.5", "0x10"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseGridInteger(bad, v));
    }
}

TEST(MapLink, HostSettingMustBeAWebAddress)
{
    LogGrid grid;
    EXPECT_EQ(grid.MapHost(), kHost);
    // Each rejected host leaves the previous one in place, so MapHost still returns the default
    // after every failed call.
    for (const char* bad : {"", "maps.example.org", "-o evil", "file:///etc/passwd", "https://", "https://a b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(grid.SetMapHost(bad));
        EXPECT_EQ(grid.MapHost(), kHost);
    }
    // A host ending in a slash is accepted and joined without doubling it: the expected link has a
    // single slash before maps.
    EXPECT_TRUE(grid.SetMapHost("http://maps.example.org/"));
    grid.ResetLogGrid(1);
    grid.AppendLogGrid(kWorkedRecord.data(), 1);
    // The link is built when the cell is selected, from the host set before.
    grid.StringGrid1SelectCell(0, 1);
    EXPECT_EQ(grid.MapLink(), "http://maps.example.org/maps?q=22.5123456,114.0512347&spn=0.05636,0.011996&t=k  ");
}

}  // namespace
}  // namespace kr29
