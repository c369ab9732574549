// SPDX-License-Identifier: GPL-3.0-or-later
// The track memory image: points to $GPGGA/$GPRMC text, and the four area files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/recording_frontend.h"
#include "platform/output_file.h"
#include "convert/sbp_convert.h"
#include "track/track_image.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::FilesIn;
using test::ReadText;
using test::TempDir;
using test::WriteBytes;

// The worked example: 2016-09-07 12:34:56, 22.5123456 N 114.0512347 E, 123 m, 123 degrees, 36 km/h.
const std::uint8_t kExamplePoint[16] = {0xB8, 0xC8, 0x4E, 0x32, 0x80, 0x1C, 0x6B, 0x0D,
                                        0x5B, 0xD6, 0xFA, 0x43, 0x63, 0x04, 0x7B, 0x24};
// Altitude does not appear in $GPRMC, so every case with the worked example's time and position
// shares this sentence. Its 19.44 is 36 km/h divided by 1.852 and given in knots, and 2230.7407 is
// 22° plus 0.5123456 × 60 minutes.
const std::string kExampleRmc = "$GPRMC,123456.000,A,2230.7407,N,11403.0741,E,19.44,123.00,070916,,*37\r\n";

// Lays the points end to end, kTrackPointSize bytes apiece, so that a test can hand TrackToNmea a
// raw area and a point count.
std::vector<std::uint8_t> Points(const std::vector<TrackPoint>& points)
{
    std::vector<std::uint8_t> bytes(points.size() * kTrackPointSize);
    for (std::size_t i = 0; i < points.size(); ++i) EncodeTrackPoint(points[i], bytes.data() + i * kTrackPointSize);
    return bytes;
}

TEST(TrackPoint, DecodesTheWorkedExample)
{
    const TrackPoint p = DecodeTrackPoint(kExamplePoint);
    // Altitude is held as metres plus 1000, so the example's 123 m reads back as 1123.
    EXPECT_EQ(p.utc, 0x324EC8B8u);
    EXPECT_EQ(p.latitude, 225123456);
    EXPECT_EQ(p.longitude, 1140512347);
    EXPECT_EQ(p.altitude, 1123);
    EXPECT_EQ(p.course, 123);
    EXPECT_EQ(p.speed, 36);
    // Encoding the decoded point must give back all 16 original bytes, which checks the two
    // directions against each other.
    std::uint8_t again[16];
    EncodeTrackPoint(p, again);
    EXPECT_TRUE(std::equal(again, again + 16, kExamplePoint));
}

TEST(TrackToNmea, SentencesByteForByte)
{
    const TrackPoint example = DecodeTrackPoint(kExamplePoint);
    TrackPoint seaLevel = example;
    // Field values 1000 and 0 must print 0.0 and -1000.0, which confirms the 1000 m offset and the
    // handling of a negative altitude.
    seaLevel.altitude = 1000;
    TrackPoint deep = example;
    deep.altitude = 0;
    struct Case {
        const char* name;
        std::vector<TrackPoint> points;
        std::string text;
    } const cases[] = {
        {"worked example", {example},
         "$GPGGA,123456,2230.7407,N,11403.0741,E,1,04,,123.0,M,,,,*3E\r\n" + kExampleRmc},
        {"altitude field 1000", {seaLevel}, "$GPGGA,123456,2230.7407,N,11403.0741,E,1,04,,0.0,M,,,,*3E\r\n" + kExampleRmc},
        {"altitude field 0", {deep}, "$GPGGA,123456,2230.7407,N,11403.0741,E,1,04,,-1000.0,M,,,,*22\r\n" + kExampleRmc},
        {"FFFFFFFF ends the track", {TrackPoint{0xFFFFFFFF, 1, 2, 3, 4, 5}, example}, ""},
        {"zero ends the track", {example, TrackPoint{}, example},
         "$GPGGA,123456,2230.7407,N,11403.0741,E,1,04,,123.0,M,,,,*3E\r\n" + kExampleRmc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = Points(c.points);
        // The buffer starts out non-empty so that the test fails if TrackToNmea appends to it
        // rather than replacing it.
        std::string text = "left over";
        // The return value is the length of the produced text. A first point with utc FFFFFFFF
        // yields nothing, even though a valid point follows it. An all-zero point stops the output
        // after the points before it.
        EXPECT_EQ(TrackToNmea(bytes.data(), c.points.size(), text), c.text.size());
        EXPECT_EQ(text, c.text);
    }
}

TEST(TrackToNmea, StopsAtTheMaximum)
{
    // 1024 points are built but only kTrackPointsConverted are passed. Each point gives two lines,
    // so 2000 newlines means exactly 1000 points were converted.
    const std::vector<std::uint8_t> area = Points(std::vector<TrackPoint>(1024, DecodeTrackPoint(kExamplePoint)));
    std::string text;
    TrackToNmea(area.data(), kTrackPointsConverted, text);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
}

TEST(OutputFile, ReplacesWhatWasThereAndReportsWhatItCannotWrite)
{
    TempDir dir;
    std::ofstream(dir.path() / "target") << "replaced through the link";
    std::filesystem::create_symlink("target", dir.path() / "link");
    // The old file is longer than the 3000 bytes written, so any leftover tail would show up in
    // the ReadText comparison.
    std::ofstream(dir.path() / "old") << std::string(5000, 'x');
    for (const char* name : {"link", "old", "new"}) {
        SCOPED_TRACE(name);
        OutputFile file(dir / name);
        for (int i = 0; i < 3; ++i) file.Write(std::string(1000, 'k'));
        // An empty string from Close means the write succeeded.
        EXPECT_EQ(file.Close(), "");
        EXPECT_EQ(ReadText(dir.path() / name), std::string(3000, 'k'));
    }
    // The link stays a link; the file it leads to has the new contents.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link"));
    EXPECT_EQ(ReadText(dir.path() / "target"), std::string(3000, 'k'));

    // A directory or a named pipe in the way stays, and is reported at once.
    std::filesystem::create_directory(dir.path() / "folder");
    // A named pipe, like the folder, must be refused rather than written into.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        SCOPED_TRACE(name);
        OutputFile file(dir / name);
        file.Write("text");
        EXPECT_EQ(file.Close(), "Cannot write " + (dir / name) + ": not a regular file");
    }
    // The refused pipe is still in place afterwards.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "pipe"));
}

// What was at the name stays until the new file is complete: while it is
// written, when the writer goes without Close (a conversion that threw), and
// when the rename fails. Nothing is left beside it.
TEST(OutputFile, TheOldFileStaysUntilTheNewOneIsComplete)
{
    TempDir dir;
    // A space and non-ASCII letters in the path check that names pass through .string() unchanged.
    const std::filesystem::path folder = dir.path() / "Tür öffnen";
    std::filesystem::create_directory(folder);
    const std::filesystem::path name = folder / "ride 1.NMEA";
    std::ofstream(name) << "the good old file";
    {
        // This writer is destroyed at the end of the block without Close, as happens when a
        // conversion throws.
        OutputFile file(name.string());
        file.Write("the new one");
        EXPECT_EQ(ReadText(name), "the good old file");
        // Two entries here means the new text goes to a separate temporary file, not into the
        // named file.
        EXPECT_EQ(FilesIn(folder).size(), 2u) << "a temporary beside it while it is written";
    }
    // After the destructor runs, the old text remains and the temporary is gone.
    EXPECT_EQ(ReadText(name), "the good old file");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"ride 1.NMEA"});

    const std::filesystem::path other = folder / "ride 2.NMEA";
    OutputFile file(other.string());
    file.Write("text");
    // The directory is created after Write but before Close, so only the final rename can fail.
    std::filesystem::create_directory(other);  // the rename over it must fail
    EXPECT_EQ(file.Close().rfind("Cannot write " + other.string() + ": ", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(other));
    // The folder now holds only the first file and the blocking directory, with no temporary left
    // behind.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"ride 1.NMEA", "ride 2.NMEA"}));

    OutputFile done(name.string());
    done.Write("the new one");
    EXPECT_EQ(done.Close(), "");
    EXPECT_EQ(ReadText(name), "the new one");
}

// An image with points in areas 0 and 2 only (area 1 starts with FF FF FF FF, area 3 with zeros).
std::vector<std::uint8_t> SampleImage()
{
    // Areas 0 to 2 start as FF, and area 3 onward is then zeroed.
    std::vector<std::uint8_t> image(kTrackImageSize, 0xFF);
    std::fill(image.begin() + 3 * kTrackAreaSize, image.end(), 0);
    TrackPoint p = DecodeTrackPoint(kExamplePoint);
    // Three points at the start of area 0, followed by FF bytes, give six lines in TRK_0.
    for (int i = 0; i < 3; ++i) EncodeTrackPoint(p, image.data() + i * kTrackPointSize);
    // The negated latitude must print with the S hemisphere, which the check in the area-file test
    // looks for.
    p.latitude = -p.latitude;
    EncodeTrackPoint(p, image.data() + 2 * kTrackAreaSize);
    return image;
}

TEST(TrackImageToRmc, WritesAllFourAreas)
{
    TempDir dir;
    // A lower-case ".bin" name is used here, so the file is found only through FindTrackImage's
    // case-insensitive search.
    WriteBytes(dir.path() / "KR29_TRK_64KB.bin", SampleImage());
    // TRK_1's old text must be replaced by an empty file, since area 1 begins with FF.
    std::ofstream(dir.path() / "TRK_1_RMC.TXT") << "old text";
    RecordingFrontend ui;
    EXPECT_EQ(TrackImageToRmc(ui, FindTrackImage(dir.path().string()), dir.path().string()), TrackImageResult::Written);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"TRK To RMC conversion complete!"});
    const auto count = [&](int area) {
        const std::string text = ReadText(dir.path() / TrackRmcFileName(area));
        return std::count(text.begin(), text.end(), '\n');
    };
    // Counts follow SampleImage: area 0 has 3 points, area 1 ends at once, area 2 has 1 point and
    // area 3 starts with zeros.
    EXPECT_EQ(count(0), 6);
    EXPECT_EQ(count(1), 0);
    EXPECT_EQ(count(2), 2);
    EXPECT_EQ(count(3), 0);
    EXPECT_NE(ReadText(dir.path() / "TRK_2_RMC.TXT").find(",2230.7407,S,"), std::string::npos);
}

TEST(TrackImageToRmc, RefusesAnImageItCannotUse)
{
    struct Case {
        const char* name;
        // The sizes 65535 and 65537 bracket the only size accepted. An empty file gets the
        // open-failure message, not the size error.
        long size;  // -1: no file
        std::string message;
    } const cases[] = {
        {"missing", -1, "import trk file(64K bin) failed!"},
        {"one byte short", 65535, "Import trk file(64K bin) file size error!"},
        {"one byte long", 65537, "Import trk file(64K bin) file size error!"},
        {"empty", 0, "import trk file(64K bin) failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.size >= 0) WriteBytes(dir.path() / kTrackImageName, std::vector<std::uint8_t>(c.size, 0xFF));
        std::ofstream(dir.path() / "TRK_0_RMC.TXT") << "keep";
        RecordingFrontend ui;
        EXPECT_EQ(TrackImageToRmc(ui, FindTrackImage(dir.path().string()), dir.path().string()), TrackImageResult::Failed);
        EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
        // A refused image leaves existing area files as they were and creates none.
        EXPECT_EQ(ReadText(dir.path() / "TRK_0_RMC.TXT"), "keep");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "TRK_1_RMC.TXT"));
    }
}

TEST(TrackImageToRmc, ReportsAnAreaFileItCannotWrite)
{
    TempDir dir;
    WriteBytes(dir.path() / kTrackImageName, SampleImage());
    // A directory occupies the name for area 2, so only that area's file cannot be written.
    std::filesystem::create_directory(dir.path() / "TRK_2_RMC.TXT");
    RecordingFrontend ui;
    EXPECT_EQ(TrackImageToRmc(ui, dir / kTrackImageName, dir.path().string()), TrackImageResult::Failed);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].rfind("Cannot write " + (dir / "TRK_2_RMC.TXT") + ": ", 0), 0u) << ui.messages[0];
    // The areas on either side of the failing one, including area 3 after it, are still written,
    // and only one message is reported.
    for (int area : {0, 1, 3}) EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / TrackRmcFileName(area)));
}

TEST(TrackImageToRmc, WritesThroughALinkAndKeepsIt)
{
    TempDir dir;
    WriteBytes(dir.path() / kTrackImageName, SampleImage());
    std::filesystem::create_directory(dir.path() / "synced");
    std::ofstream(dir.path() / "synced" / "track0.txt") << "last run's text";
    // The link is absolute and points into another folder, where the replacement's temporary must
    // also be cleaned up.
    std::filesystem::create_symlink(dir.path() / "synced" / "track0.txt", dir.path() / "TRK_0_RMC.TXT");
    RecordingFrontend ui;
    EXPECT_EQ(TrackImageToRmc(ui, dir / kTrackImageName, dir.path().string()), TrackImageResult::Written);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "TRK_0_RMC.TXT"));
    EXPECT_NE(ReadText(dir.path() / "synced" / "track0.txt").find("$GPGGA"), std::string::npos);
    EXPECT_EQ(FilesIn(dir.path() / "synced"), std::vector<std::string>{"track0.txt"}) << "no temporary left beside it";
}

TEST(FindTrackImage, IgnoresLetterCasePreferringTheExactName)
{
    TempDir dir;
    const std::string d = dir.path().string();
    // With no file present, the upper-case ".BIN" name is returned.
    EXPECT_EQ(FindTrackImage(d), dir / "KR29_TRK_64KB.BIN") << "nothing there: the plain name";
    WriteBytes(dir.path() / "kr29_trk_64kb.Bin", {1});
    EXPECT_EQ(FindTrackImage(d), dir / "kr29_trk_64kb.Bin");
    WriteBytes(dir.path() / "KR29_TRK_64KB.bin", {1});
    // Several case variants are present, and in byte order the upper-case name sorts ahead of
    // "kr29_…".
    EXPECT_EQ(FindTrackImage(d), dir / "KR29_TRK_64KB.bin") << "sorted: uppercase first";
    WriteBytes(dir.path() / "KR29_TRK_64KB.BIN", {1});
    // Once the exact name exists, it wins over every other variant.
    EXPECT_EQ(FindTrackImage(d), dir / "KR29_TRK_64KB.BIN");
}

}  // namespace
}  // namespace kr29
