// SPDX-License-Identifier: GPL-3.0-or-later
// The station's files: the serial counter shared by threads and stations, the
// report's escaping and header, and the serials file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "station/serial_counter.h"
#include "station/station_recipe.h"
#include "station/station_report.h"
#ifndef _WIN32
#include "support/named_pipe.h"
#endif

namespace kr29 {
namespace {

namespace fs = std::filesystem;

class StationFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        // A random suffix keeps the directories of concurrent runs apart.
        dir = fs::temp_directory_path() / ("kr29-station-" + std::to_string(random()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Reads the whole file in binary, so CR LF line ends come back exactly as written.
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& name, const std::string& text) const
    {
        // The temporary stream is flushed and closed at the end of this statement, before any
        // later read or load.
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    fs::path dir;
};

TEST_F(StationFilesTest, NoNumberIsHandedOutTwiceByTwoStationsWithSeveralThreads)
{
    // Two counters on one file stand for two stations; each takes from four threads.
    SerialCounter first(Path("counter"), 100);
    // Both counters use one file, as two stations would.
    SerialCounter second(Path("counter"), 100);
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::vector<std::uint32_t>> taken(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Even threads use the first counter and odd threads the second, so both counters
            // contend for the file at once.
            SerialCounter& counter = t % 2 == 0 ? first : second;
            for (int i = 0; i < kEach; ++i) {
                // Each thread writes only its own error and result slots, so the vectors need no
                // lock.
                const std::optional<std::uint32_t> number = counter.Take(errors[static_cast<std::size_t>(t)]);
                if (number) taken[static_cast<std::size_t>(t)].push_back(*number);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    std::set<std::uint32_t> all;
    for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
    // 200 distinct numbers with smallest 100 and largest 299 can only be 100 through 299, with no
    // duplicate and no gap.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 100u);
    EXPECT_EQ(*all.rbegin(), 100u + kThreads * kEach - 1);
    // The file holds the next number to hand out, followed by a newline.
    EXPECT_EQ(Read("counter"), std::to_string(100 + kThreads * kEach) + "\n");
}

TEST_F(StationFilesTest, CounterGoesOnFromWhatTheFileRecorded)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file yet
        std::uint32_t start;
        std::optional<std::uint32_t> expected;  // none: refused
    } const cases[] = {
        {"no file yet: the start", std::nullopt, 500, 500},
        {"the file ahead of the start wins", "1000\n", 500, 1000},
        {"a start ahead of the file jumps to a new range", "1000\n", 5000, 5000},
        {"blanks and CR LF around the number", " 42 \r\n", 1, 42},
        {"the last number there is", "999999999\n", 1, 999999999},
        {"used up", "1000000000\n", 1, std::nullopt},
        {"garbage is not guessed at", "10O0\n", 1, std::nullopt},
        {"an empty file is not guessed at", "", 1, std::nullopt},
    };
    // The larger of the file's number and the start is handed out: file 1000 with start 500 gives
    // 1000, and with start 5000 gives 5000. 999999999 is the last number given; 1000000000 is
    // refused. Garbage or an empty file is refused rather than falling back to the start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "counter");
        if (c.file) Write("counter", *c.file);
        SerialCounter counter(Path("counter"), c.start);
        std::string error;
        const std::optional<std::uint32_t> number = counter.Take(error);
        EXPECT_EQ(number, c.expected) << error;
        if (c.expected) {
            // After a take, the file holds the number after the one handed out.
            EXPECT_EQ(Read("counter"), std::to_string(*c.expected + 1) + "\n");
        } else {
            EXPECT_FALSE(error.empty());
            // A refused take must leave the file unchanged.
            EXPECT_EQ(Read("counter"), c.file.value_or(""));  // left as it was
        }
    }
}

TEST_F(StationFilesTest, NumberIsRecordedBeforeItIsHandedOut)
{
    // A station that crashes right after Take returns: the next one, started
    // afresh, must not hand out the same number. A half-written temporary file
    // from a crash in the middle of a write is no record.
    {
        SerialCounter counter(Path("counter"), 7);
        std::string error;
        ASSERT_EQ(counter.Take(error), 7u) << error;
    }
    // A leftover counter.tmp must be ignored; only the counter file itself, which already records
    // 8, counts.
    Write("counter.tmp", "3");
    SerialCounter restarted(Path("counter"), 7);
    std::string error;
    // Peek reports the next number without taking it, so the following Take still returns 8.
    EXPECT_EQ(restarted.Peek(error), 8u) << error;
    EXPECT_EQ(restarted.Take(error), 8u) << error;
}

TEST(StationReportTest, FieldsAreEscaped)
{
    struct Case {
        std::string text;
        std::string csv;
        std::string json;
    } const cases[] = {
        {"Anna", "Anna", "\"Anna\""},
        {"", "", "\"\""},
        {"a,b", "\"a,b\"", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
        {"two\r\nlines", "\"two\r\nlines\"", "\"two\\r\\nlines\""},
        {"back\\slash\ttab", "back\\slash\ttab", "\"back\\\\slash\\ttab\""},
        {std::string("nul\0x", 5), std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},                // UTF-8 kept
        {"bad\xFF\xC3", "bad\xFF\xC3", "\"bad\\ufffd\\ufffd\""},          // not UTF-8: replaced
        {"\xE0\x80\x80", "\xE0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // overlong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        EXPECT_EQ(CsvField(c.text), c.csv);
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

DeviceReport SampleRow()
{
    DeviceReport row;
    row.time = "2026-12-16T22:41:07Z";
    row.port = "COM3";
    row.oldVersion = "V1.0G0907A";
    row.newVersion = "V1.1G1216A";
    row.oldSerial = 12345;
    row.serial = 1000;
    row.username = "Line1";
    row.update = "programmed";
    row.items = {{1, true}, {6, false}};  // RTC, Battery
    row.battery = 300;
    row.result = StationResult::Fail;
    row.error = "built-in test failed: Battery";
    return row;
}

TEST_F(StationFilesTest, CsvReportHasOneHeaderAndRefusesOtherColumns)
{
    const DeviceReport row = SampleRow();
    // The second open finds the header already there and only appends, leaving one header and two
    // rows.
    for (int run = 0; run < 2; ++run) {
        ReportWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(Path("report.csv"), ReportFormat::Csv, error)) << error;
        ASSERT_TRUE(writer.Append(row, error)) << error;
    }
    // Serials are zero-padded to nine digits. Tests 1 and 6 fill the first and sixth test columns,
    // every other test column stays empty, and lines end in CR LF.
    const std::string expectedRow =
        "2026-12-16T22:41:07Z,COM3,V1.0G0907A,V1.1G1216A,000012345,000001000,Line1,programmed,"
        "PASS,,,,,FAIL,,,,,,,,300,FAIL,built-in test failed: Battery\r\n";
    EXPECT_EQ(Read("report.csv"), CsvHeader() + "\r\n" + expectedRow + expectedRow);

    Write("other.csv", "time,port,result\r\nx,COM3,PASS\r\n");
    ReportWriter writer;
    std::string error;
    // A file with a different header is refused and left untouched rather than receiving rows
    // under other columns.
    EXPECT_FALSE(writer.Open(Path("other.csv"), ReportFormat::Csv, error));
    EXPECT_NE(error.find("has other columns"), std::string::npos) << error;
    EXPECT_EQ(Read("other.csv"), "time,port,result\r\nx,COM3,PASS\r\n");
}

TEST_F(StationFilesTest, JsonReportIsOneObjectPerLine)
{
    // A report holding only a port and an error. Unset numbers are written as null, unset strings
    // as "", no tests as {}, and the result defaults to FAIL.
    DeviceReport empty;
    empty.port = "COM4";
    empty.error = "the device did not answer";
    ReportWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(Path("report.jsonl"), ReportFormat::JsonLines, error)) << error;
    ASSERT_TRUE(writer.Append(SampleRow(), error)) << error;
    ASSERT_TRUE(writer.Append(empty, error)) << error;
    EXPECT_EQ(Read("report.jsonl"),
              "{\"time\":\"2026-12-16T22:41:07Z\",\"port\":\"COM3\",\"old_version\":\"V1.0G0907A\","
              "\"new_version\":\"V1.1G1216A\",\"old_serial\":12345,\"serial\":1000,\"username\":\"Line1\","
              "\"update\":\"programmed\",\"tests\":{\"rtc\":\"PASS\",\"battery\":\"FAIL\"},\"battery\":300,"
              "\"result\":\"FAIL\",\"error\":\"built-in test failed: Battery\"}\n"
              "{\"time\":\"\",\"port\":\"COM4\",\"old_version\":\"\",\"new_version\":\"\",\"old_serial\":null,"
              "\"serial\":null,\"username\":\"\",\"update\":\"\",\"tests\":{},\"battery\":null,"
              "\"result\":\"FAIL\",\"error\":\"the device did not answer\"}\n");
}

TEST_F(StationFilesTest, SerialsFileGivesEachLineToOneDevice)
{
    // The first line is taken as a header. Lines starting with # and blank lines are skipped, but
    // they still count, since errors give physical line numbers.
    Write("serials.csv",
          "key,serial,username\r\n"
          "# by the serial number a device holds now, else by its port\r\n"
          "\r\n"
          "000012345, 2001, Big Lap\r\n"
          "COM4,2002\r\n"
          "com 5,,OnlyName\r\n");
    SerialsTable table;
    std::string error;
    ASSERT_TRUE(table.Load(Path("serials.csv"), error)) << error;

    std::optional<SerialsEntry> entry = table.Claim("COM4", 12345, error);  // its serial wins over its port
    ASSERT_TRUE(entry) << error;
    EXPECT_EQ(entry->serial, 2001u);
    // Blanks around the fields are trimmed, and those inside the username are dropped.
    EXPECT_EQ(entry->username, "BigLap");
    // A line serves only one device; a second claim fails and the error names the line already
    // used.
    EXPECT_FALSE(table.Claim("COM9", 12345, error));  // that line is used
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    // No line matches serial 777, so the line for port COM4 is used.
    entry = table.Claim("COM4", 777, error);
    ASSERT_TRUE(entry) << error;
    EXPECT_EQ(entry->serial, 2002u);
    // "com 5" matches COM5 despite the case and the blank. Its serial cell is empty, so the entry
    // carries no serial.
    entry = table.Claim("COM5", std::nullopt, error);
    ASSERT_TRUE(entry) << error;
    EXPECT_FALSE(entry->serial);
    EXPECT_EQ(entry->username, "OnlyName");
    EXPECT_FALSE(table.Claim("COM6", 1, error));
    EXPECT_NE(error.find("no line for COM6"), std::string::npos) << error;

    struct Bad {
        std::string text;
        std::string error;
    } const bad[] = {
        {"COM3\n", ":1: expected KEY,SERIAL[,USERNAME]"},
        {"COM3,1,a,b\n", ":1: expected"},
        {"LPT1,1\n", ":1: \"LPT1\" is neither COMn nor a serial number"},
        {"COM3,1234567890\n", ":1: \"1234567890\" is not a serial number"},
        {"COM3,,\n", ":1: neither a serial number nor a username"},
        {"COM3,1,ThisNameIsFarTooLong\n", ":1: Username format Error(1~15 char)!"},
        {"COM3,1\nCOM03,2\n", ":2: COM03 is given on line 1 already"},
        {"COM3,2002\n12345,02002,Lap\n", ":2: serial 02002 is given on line 1 already"},
    };
    // Each bad file is refused with an error naming its line. COM03 counts as COM3 and 02002 as
    // 2002, so duplicates are compared by value. Serials have at most nine digits, and usernames
    // run from 1 to 15 characters.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        Write("bad.csv", b.text);
        SerialsTable badTable;
        EXPECT_FALSE(badTable.Load(Path("bad.csv"), error));
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

// Named pipes in the file system are POSIX's; the Windows build runs the rest.
#ifndef _WIN32
// The numbers given out are kept beside the counter: a station started again,
// or a second one sharing the counter's folder, does not give them out twice,
// also where the serials file was edited in between.
TEST_F(StationFilesTest, SerialNumbersStayGivenOutAfterARestart)
{
    // The COM6 line has a username but no serial.
    Write("serials.csv", "COM4,2002\n000012345,2001,Lap\nCOM6,,OnlyName\n");
    // The claims are kept in a file named after the counter with ".claimed" added. This path holds
    // a space and non-ASCII bytes.
    const std::string counter = Path("counter dir ü/kr29-serial.next");
    std::filesystem::create_directories(Path("counter dir ü"));
    std::string error;
    {
        SerialsTable first;
        ASSERT_TRUE(first.Load(Path("serials.csv"), error)) << error;
        first.KeepClaimsBeside(counter);
        ASSERT_TRUE(first.Claim("COM4", 777, error)) << error;
        ASSERT_TRUE(first.Claim("COM6", 778, error)) << error;
    }
    // Only 2002 is recorded, because the COM6 claim handed out no serial number.
    EXPECT_EQ(Read("counter dir ü/kr29-serial.next.claimed"), "2002\n");

    // The same number on whatever line names it after the restart.
    struct Edit {
        const char* name;
        std::string serials;
        std::string port;
    } const edits[] = {
        {"unchanged", "COM4,2002\n", "COM4"},
        {"another username", "COM4,2002,Bert\n", "COM4"},
        {"moved to another port", "COM5,2002\n", "COM5"},
        {"by the unit's number now", "000000779,2002\n", "COM9"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        Write("serials.csv", edit.serials);
        SerialsTable again;
        ASSERT_TRUE(again.Load(Path("serials.csv"), error)) << error;
        again.KeepClaimsBeside(counter);
        // Whichever line now names 2002, whatever its username, port or key, claiming it is
        // refused. The error names the line and the file.
        EXPECT_FALSE(again.Claim(edit.port, 779, error));
        EXPECT_NE(error.find("serial 2002 (line 1 of"), std::string::npos) << error;
    }

    // A claims file of whole lines, as older runs wrote it, counts by the numbers in it.
    Write("counter dir ü/kr29-serial.next.claimed", "COM4,2002,\n12345,2001,Lap");
    Write("serials.csv", "COM7,2001\nCOM8,2003\n");
    SerialsTable again;
    ASSERT_TRUE(again.Load(Path("serials.csv"), error)) << error;
    again.KeepClaimsBeside(counter);
    // 2001 appears in the claims file, so COM7's line is refused.
    EXPECT_FALSE(again.Claim("COM7", 1, error));
    const std::optional<SerialsEntry> other = again.Claim("COM8", 1, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->serial, 2003u);
    // The new number goes on a line of its own, after a line end is added to the unterminated old
    // last line.
    EXPECT_EQ(Read("counter dir ü/kr29-serial.next.claimed"), "COM4,2002,\n12345,2001,Lap\n2003\n");
}

TEST_F(StationFilesTest, ASerialsFileThatIsANamedPipeIsRefusedWithoutWaiting)
{
    const std::string pipe = Path("serials.csv");
    // 0600 gives read and write to the owner only.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    SerialsTable table;
    std::string error;
    bool loaded = true;
    // Opening a FIFO for reading blocks until a writer opens it. A Load that opened the pipe
    // before checking what kind of file it is would therefore hang here.
    EXPECT_TRUE(test::ReturnedWithoutAWriter(pipe, [&] { loaded = table.Load(pipe, error); }));
    EXPECT_FALSE(loaded);
    // The error is exactly the path followed by this text.
    EXPECT_EQ(error, pipe + " is not a regular file");
}
#endif

}  // namespace
}  // namespace kr29
