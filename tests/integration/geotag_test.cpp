// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 geotag end to end, with exiftool as the oracle: it geotags copies of the
// same photos from the GPX that kr29 convert writes of the same log, each
// photo's zone given to it explicitly, and both must agree on every position
// and on which photos get one. The photos are made by the test, in a folder
// whose name has blanks and letters beyond ASCII.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/comma_locale.h"
#include "support/geotag_photos.h"
#include "support/run_command.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;
using test::Kr29;
using test::RunShell;
using test::ShellWord;

struct GpsTags {
    bool present = false;
    double latitude = 0, longitude = 0, altitude = 0;
    std::string dateTime;  // GPSDateTime as exiftool prints it
};

// Each photo's position as exiftool reads it back (signed degrees, metres).
std::map<std::string, GpsTags> ReadGpsTags(const fs::path& folder)
{
    int status = -1;
    const std::string out = RunShell("exiftool -q -q -n -T -FileName -Composite:GPSLatitude -Composite:GPSLongitude "
                                     "-Composite:GPSAltitude -Composite:GPSDateTime -ext jpg " +
                                         ShellWord(folder.string()),
                                     status);
    std::map<std::string, GpsTags> tags;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        if (fields.size() < 5) continue;
        GpsTags& t = tags[fields[0]];
        t.present = fields[1] != "-";
        if (t.present) {
            // exiftool's numbers have a point, whatever the locale.
            test::InCLocale([&] {
                t.latitude = std::stod(fields[1]);
                t.longitude = std::stod(fields[2]);
                t.altitude = fields[3] == "-" ? NAN : std::stod(fields[3]);
            });
            t.dateTime = fields[4];
        }
    }
    return tags;
}

std::string PixelSignature(const fs::path& photo)
{
    int status = -1;
    return RunShell("identify -format %# " + ShellWord(photo.string()), status);
}

struct PhotoCase {
    const char* name;
    const char* dateTimeOriginal;
    const char* subSec;
    const char* offsetTag;  // OffsetTimeOriginal, or empty
    const char* zone;       // the photo's zone as the test knows it, for exiftool
    const char* outcome;    // kr29's decision
    const char* utc;        // the GPS time kr29 writes, when tagged
    bool hasGps = false;    // made with a position already
};

class GeotagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() / "Fotos vom Ägäis-Urlaub";
        fs::create_directories(folder);
        log = dir.path() / "Spur 2024.sbp";
        test::WriteBytes(log, test::GeoLogBytes());
        base = dir.path() / "base.jpg";
        std::string output;
        ASSERT_TRUE(test::MakeBaseJpeg(base, output)) << output;
    }

    void MakePhotos(const fs::path& where, const std::vector<PhotoCase>& cases)
    {
        fs::create_directories(where);
        for (const PhotoCase& c : cases) {
            std::string output;
            ASSERT_TRUE(test::MakePhoto(base, where / c.name, c.dateTimeOriginal, c.subSec, c.offsetTag, output))
                << output;
            if (c.hasGps) {
                int status = -1;
                output = RunShell("exiv2 -M'set Exif.GPSInfo.GPSLatitude 10/1 0/1 0/1' -M'set Exif.GPSInfo."
                                  "GPSLatitudeRef N' -M'set Exif.GPSInfo.GPSLongitude 20/1 0/1 0/1' -M'set "
                                  "Exif.GPSInfo.GPSLongitudeRef E' " +
                                      ShellWord((where / c.name).string()),
                                  status);
                ASSERT_EQ(status, 0) << output;
            }
        }
    }

    // exiftool geotags each photo of where from the GPX of kr29 convert, whose
    // points are the records at their own times. A camera clock that is off
    // is corrected as kr29 is told it (--offset): with -geosync.
    void ExiftoolGeotag(const fs::path& where, const std::vector<PhotoCase>& cases, int cameraOffsetSeconds)
    {
        int status = -1;
        std::string out = RunShell(ShellWord(KR29_CLI_PATH) + " convert --writer builtin " + ShellWord(log.string()),
                                   status, log.parent_path().string());
        ASSERT_EQ(status, 0) << out;
        const fs::path gpx = log.parent_path() / (log.stem().string() + ".gpx");
        ASSERT_TRUE(fs::exists(gpx));
        const std::string sync =
            cameraOffsetSeconds == 0 ? "" : " -geosync=" + std::to_string(-cameraOffsetSeconds);
        for (const PhotoCase& c : cases) {
            std::string geotime = std::string("${DateTimeOriginal}") + (c.subSec[0] != '\0' ? "." : "") + c.subSec + c.zone;
            out = RunShell("exiftool -q -q -m -overwrite_original -api GeoMaxIntSecs=300 -api GeoMaxExtSecs=0 -if "
                           "'not $GPSLatitude' -geotag " +
                               ShellWord(gpx.string()) + " " + ShellWord("-geotime<" + geotime) + sync + " " +
                               ShellWord((where / c.name).string()),
                           status);
            // 0: written; 1 or 2: nothing to write (outside the track, or skipped by -if).
            ASSERT_LE(status, 2) << c.name << ": " << out;
        }
    }

    // kr29's and exiftool's tags of each photo agree; kr29's outcome and GPS time
    // are those of the table.
    void Compare(const fs::path& ours, const fs::path& theirs, const std::vector<PhotoCase>& cases,
                 const std::string& jsonLines)
    {
        const auto ourTags = ReadGpsTags(ours);
        const auto theirTags = ReadGpsTags(theirs);
        for (const PhotoCase& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(ourTags.count(c.name), 1u);
            ASSERT_EQ(theirTags.count(c.name), 1u);
            const GpsTags& a = ourTags.at(c.name);
            const GpsTags& b = theirTags.at(c.name);
            EXPECT_NE(jsonLines.find(std::string("/") + c.name + "\",\"outcome\":\"" + c.outcome + "\""),
                      std::string::npos)
                << jsonLines;
            ASSERT_EQ(a.present, b.present);
            if (!a.present) continue;
            EXPECT_NEAR(a.latitude, b.latitude, 1e-6);
            EXPECT_NEAR(a.longitude, b.longitude, 1e-6);
            if (!c.hasGps) {
                EXPECT_NEAR(a.altitude, b.altitude, 0.1);
            }
            if (c.utc[0] != '\0') {
                EXPECT_EQ(a.dateTime, c.utc);
            }
        }
    }

    test::TempDir dir;
    fs::path folder, log, base;
};

// Photos around the change to summer time, with and without their own
// offset, with subseconds, in the gap, before and after the track, and one
// that has a position already; and a camera whose clock is 90 s fast.
TEST_F(GeotagTest, SamePositionsAndDecisionsAsExiftool)
{
    const std::vector<PhotoCase> cases = {
        {"winter.jpg", "2024:03:31 01:45:12", "25", "", "+01:00", "tagged", "2024:03:31 00:45:12.25Z"},
        {"sommer.jpg", "2024:03:31 03:20:33", "5", "", "+02:00", "tagged", "2024:03:31 01:20:33.5Z"},
        {"indien.jpg", "2024:03:31 07:02:03", "", "+05:30", "+05:30", "tagged", "2024:03:31 01:32:03Z"},
        {"genau.jpg", "2024:03:31 04:05:00", "", "", "+02:00", "tagged", "2024:03:31 02:05:00Z"},
        {"lücke.jpg", "2024:03:31 03:45:00", "", "", "+02:00", "no-position", ""},
        {"früh.jpg", "2024:03:31 01:10:00", "", "", "+01:00", "no-position", ""},
        {"spät.jpg", "2024:03:31 05:00:00", "", "", "+02:00", "no-position", ""},
        {"hat-gps.jpg", "2024:03:31 03:55:00", "", "", "+02:00", "has-position", "", true},
    };
    const std::vector<PhotoCase> fastCamera = {
        {"uhr vorn.jpg", "2024:03:31 03:27:00", "", "", "+02:00", "tagged", "2024:03:31 01:25:30Z"},
        {"uhr hinten.jpg", "2024:03:31 01:31:40", "75", "", "+01:00", "tagged", "2024:03:31 00:30:10.75Z"},
    };
    const fs::path theirs = dir.path() / "exiftool";
    const fs::path fastOurs = folder / "Kamera vor";
    const fs::path fastTheirs = theirs / "Kamera vor";
    MakePhotos(folder, cases);
    MakePhotos(theirs, cases);
    MakePhotos(fastOurs, fastCamera);
    MakePhotos(fastTheirs, fastCamera);
    // An old modification time, which must stay.
    const auto mtime = fs::last_write_time(folder / "winter.jpg") - std::chrono::hours(24 * 400);
    fs::last_write_time(folder / "winter.jpg", mtime);

    int status = -1;
    const std::string out = Kr29("geotag --json --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                                     ShellWord(folder.string()),
                                 status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"tagged\":4"), std::string::npos) << out;
    const std::string fastOut = Kr29("geotag --json --offset 0:01:30 --camera-zone Europe/Berlin --log " +
                                         ShellWord(log.string()) + " " + ShellWord(fastOurs.string()),
                                     status);
    EXPECT_EQ(status, 0) << fastOut;

    ExiftoolGeotag(theirs, cases, 0);
    ExiftoolGeotag(fastTheirs, fastCamera, 90);
    Compare(folder, theirs, cases, out);
    Compare(fastOurs, fastTheirs, fastCamera, fastOut);

    // The image data and the modification time are as they were.
    const std::string pixels = PixelSignature(base);
    ASSERT_FALSE(pixels.empty());
    for (const PhotoCase& c : cases) EXPECT_EQ(PixelSignature(folder / c.name), pixels) << c.name;
    EXPECT_EQ(fs::last_write_time(folder / "winter.jpg"), mtime);
}

std::string FileBytes(const fs::path& path) { return test::ReadText(path); }

// A file that is not a photo, a photo cut short in its image data and one cut
// short in its metadata are reported and stay byte for byte; the good photo
// beside them is tagged, and no temporary file is left. A dry run before that
// writes nothing and shows the position.
TEST_F(GeotagTest, FilesItCannotTagStayAsTheyWere)
{
    int status = -1;
    const fs::path big = dir.path() / "big.jpg";
    std::string out = RunShell("convert -size 320x240 gradient:red-blue +noise Random -quality 95 " +
                                   ShellWord(big.string()),
                               status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(test::MakePhoto(big, folder / "gut.jpg", "2024:03:31 03:20:33", "", "", out)) << out;
    ASSERT_TRUE(test::MakePhoto(big, dir.path() / "whole.jpg", "2024:03:31 03:20:34", "", "", out)) << out;
    const std::string whole = FileBytes(dir.path() / "whole.jpg");
    ASSERT_GT(whole.size(), 20000u);
    test::WriteBytes(folder / "abgeschnitten.jpg",
                     std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    test::WriteBytes(folder / "kopf.jpg", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 60));
    test::WriteBytes(folder / "notizen.txt", {'4', '8', ',', '1', '\n'});
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(folder)) before[entry.path().filename().string()] = FileBytes(entry);

    const std::string args = "--camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                             ShellWord(folder.string());
    out = Kr29("geotag --dry-run " + args, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("gut.jpg  2024:03:31 03:20:33 Europe/Berlin (camera zone)  2024-03-31T01:20:33Z  48.10746"),
              std::string::npos)
        << out;
    for (const auto& [name, bytes] : before) EXPECT_TRUE(FileBytes(folder / name) == bytes) << name;

    out = Kr29("geotag " + args, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("abgeschnitten.jpg  truncated JPEG"), std::string::npos) << out;
    EXPECT_NE(out.find("notizen.txt  not a photo"), std::string::npos) << out;
    EXPECT_NE(out.find("4 photos: 1 tagged, 0 without a position, 0 with one already, 3 failed"), std::string::npos)
        << out;
    for (const auto& [name, bytes] : before) {
        if (name != "gut.jpg") {
            EXPECT_TRUE(FileBytes(folder / name) == bytes) << name;
        }
    }
    EXPECT_FALSE(FileBytes(folder / "gut.jpg") == before["gut.jpg"]);
    EXPECT_EQ(PixelSignature(folder / "gut.jpg"), PixelSignature(big));
    EXPECT_EQ(test::FilesIn(folder).size(), before.size());
}

// Photos named after --log are photos: --log takes one file each time it is
// given, so a JPEG is never read as a second log (whose bytes would give fixes).
TEST_F(GeotagTest, PhotosAfterTheLogAreNotTakenForLogs)
{
    int status = -1;
    std::string out;
    ASSERT_TRUE(test::MakePhoto(base, folder / "eins.jpg", "2024:03:31 03:20:33", "", "", out)) << out;
    ASSERT_TRUE(test::MakePhoto(base, folder / "zwei.jpg", "2024:03:31 03:20:43", "", "", out)) << out;
    const std::string alone = Kr29("geotag --dry-run --camera-zone Europe/Berlin --log " + ShellWord(log.string()) +
                                       " " + ShellWord((folder / "eins.jpg").string()),
                                   status);
    ASSERT_EQ(status, 0) << alone;
    const std::string fixes = alone.substr(0, alone.find(" fixes from"));
    out = Kr29("geotag --dry-run --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                   ShellWord((folder / "eins.jpg").string()) + " " + ShellWord((folder / "zwei.jpg").string()),
               status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.substr(0, out.find(" fixes from")), fixes) << out;
    EXPECT_NE(out.find("2 photos: 2 to tag"), std::string::npos) << out;
}

// A photo taken shortly after the last fix takes its position and its line
// says so; one beyond --max-ext gets none.
TEST_F(GeotagTest, PhotosJustBeyondTheTrackTakeItsEndFix)
{
    // The last fix is at 02:29:55 UTC (04:29:55 in Berlin).
    MakePhotos(folder, {{"gleich danach.jpg", "2024:03:31 04:30:25", "", "", "", "", ""},
                        {"zu spät.jpg", "2024:03:31 04:30:56", "", "", "", "", ""}});
    int status = -1;
    std::string out = Kr29("geotag --dry-run --max-ext 60 --camera-zone Europe/Berlin --log " +
                               ShellWord(log.string()) + " " + ShellWord(folder.string()),
                           status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("gleich danach.jpg  2024:03:31 04:30:25 Europe/Berlin (camera zone)  2024-03-31T02:30:25Z  "
                       "48.1176997 N"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" m (the last fix's, 30.000 s after it)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("zu spät.jpg  2024:03:31 04:30:56 Europe/Berlin (camera zone)  2024-03-31T02:30:56Z  after the "
                       "track"),
              std::string::npos)
        << out;
    out = Kr29("geotag --dry-run --json --max-ext 0 --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                   ShellWord((folder / "gleich danach.jpg").string()),
               status);
    EXPECT_NE(out.find("\"reason\":\"after the track\""), std::string::npos) << out;
}

// --log DIR of an archive reads each device's folder in it, as download
// --archive lays it out; a folder beside them that is no device's is not read.
TEST_F(GeotagTest, AnArchiveFolderIsReadAsTheArchiveLaysItOut)
{
    const fs::path archive = dir.path() / "Archiv";
    fs::create_directories(archive / "12345");
    fs::create_directories(archive / "fremd");
    fs::copy_file(log, archive / "12345" / "log-0001.sbp");
    test::WriteBytes(archive / "12345" / "archive.state", {'k', 'r', '2', '9', '-', 'a', 'r', 'c', 'h', 'i', 'v', 'e',
                                                           ' ', '1', '\n'});
    fs::copy_file(log, archive / "fremd" / "log-0001.sbp");
    std::string out;
    ASSERT_TRUE(test::MakePhoto(base, folder / "eins.jpg", "2024:03:31 03:20:33", "", "", out)) << out;
    int status = -1;
    const std::string alone = Kr29("geotag --dry-run --camera-zone Europe/Berlin --log " + ShellWord(log.string()) +
                                       " " + ShellWord(folder.string()),
                                   status);
    ASSERT_EQ(status, 0) << alone;
    out = Kr29("geotag --dry-run --camera-zone Europe/Berlin --log " + ShellWord(archive.string()) + " " +
                   ShellWord(folder.string()),
               status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, alone);
    fs::remove_all(archive / "12345");
    out = Kr29("geotag --dry-run --camera-zone Europe/Berlin --log " + ShellWord(archive.string()) + " " +
                   ShellWord(folder.string()),
               status);
    EXPECT_NE(out.find("no fix in the logs"), std::string::npos) << out;
}

// Ctrl+C while photos are written: the command ends with 130 and its result,
// every photo is either tagged whole or as it was, and no temporary file stays.
TEST_F(GeotagTest, CtrlCStopsBetweenPhotos)
{
    int status = -1;
    const fs::path big = dir.path() / "big.jpg";
    std::string out = RunShell("convert -size 800x600 plasma:fractal -quality 92 " + ShellWord(big.string()), status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(test::MakePhoto(big, dir.path() / "one.jpg", "2024:03:31 03:20:33", "", "", out)) << out;
    const std::string original = test::ReadText(dir.path() / "one.jpg");
    constexpr int kPhotos = 300;
    for (int i = 0; i < kPhotos; ++i) fs::copy_file(dir.path() / "one.jpg", folder / ("foto " + std::to_string(i) + ".jpg"));
    // Interrupted once the first rows are out.
    const std::string script = ShellWord(KR29_CLI_PATH) + " geotag --json --camera-zone Europe/Berlin --log " +
                               ShellWord(log.string()) + " " + ShellWord(folder.string()) + " > " +
                               ShellWord((dir.path() / "out.jsonl").string()) + " 2>&1 & pid=$!; " +
                               "for i in $(seq 500); do [ $(grep -c photo " + ShellWord((dir.path() / "out.jsonl").string()) +
                               ") -ge 3 ] && break; sleep 0.01; done; kill -INT $pid; wait $pid; echo status=$?";
    out = RunShell("bash -c " + ShellWord(script), status);
    EXPECT_NE(out.find("status=130"), std::string::npos) << out;
    const std::string lines = test::ReadText(dir.path() / "out.jsonl");
    EXPECT_NE(lines.find("\"type\":\"result\",\"command\":\"geotag\",\"ok\":false,\"exitCode\":130"),
              std::string::npos)
        << lines;
    int tagged = 0;
    const auto tags = ReadGpsTags(folder);
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "foto " + std::to_string(i) + ".jpg";
        if (tags.count(name) == 1 && tags.at(name).present) {
            ++tagged;
        } else {
            EXPECT_TRUE(test::ReadText(folder / name) == original) << name;
        }
    }
    EXPECT_GT(tagged, 0);
    EXPECT_LT(tagged, kPhotos);
    EXPECT_EQ(test::FilesIn(folder).size(), static_cast<std::size_t>(kPhotos));
}

// A raw photo Exiv2 only reads (Panasonic RW2: a TIFF with its own magic
// number, made here from ImageMagick's TIFF) stays byte for byte; its position
// goes into an XMP sidecar beside it, which exiftool reads as the same position
// kr29 writes into a JPEG of the same time. A second run leaves the sidecar be.
TEST_F(GeotagTest, RawPhotosGetAnXmpSidecar)
{
    int status = -1;
    const fs::path raw = folder / "Boot am Steg.RW2";
    std::string out = RunShell("convert -size 64x48 gradient:orange-navy " + ShellWord((dir.path() / "raw.tif").string()) +
                                   " && exiv2 -M'set Exif.Photo.DateTimeOriginal Ascii 2024:03:31 03:20:33' " +
                                   ShellWord((dir.path() / "raw.tif").string()),
                               status);
    ASSERT_EQ(status, 0) << out;
    std::string bytes = test::ReadText(dir.path() / "raw.tif");
    ASSERT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
    bytes[2] = 'U';
    test::WriteBytes(raw, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    const fs::path jpegs = dir.path() / "jpeg";
    MakePhotos(jpegs, {{"gleich.jpg", "2024:03:31 03:20:33", "", "", "", "", ""}});

    const std::string args = "--camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " ";
    out = Kr29("geotag --json " + args + ShellWord(folder.string()) + " " + ShellWord(jpegs.string()), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Boot am Steg.RW2\",\"outcome\":\"tagged\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"into\":\"sidecar\""), std::string::npos) << out;
    EXPECT_TRUE(test::ReadText(raw) == bytes);
    const fs::path sidecar = folder / "Boot am Steg.xmp";
    ASSERT_TRUE(fs::exists(sidecar)) << out;

    const std::string fromSidecar = RunShell("exiftool -q -q -n -T -XMP-exif:GPSLatitude -XMP-exif:GPSLongitude "
                                             "-XMP-exif:GPSAltitude " + ShellWord(sidecar.string()), status);
    const std::string fromJpeg = RunShell("exiftool -q -q -n -T -Composite:GPSLatitude -Composite:GPSLongitude "
                                          "-Composite:GPSAltitude " + ShellWord((jpegs / "gleich.jpg").string()), status);
    double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    const auto read = [](const std::string& text, double* v) {
        return test::InCLocale([&] { return std::sscanf(text.c_str(), "%lf\t%lf\t%lf", &v[0], &v[1], &v[2]); });
    };
    ASSERT_EQ(read(fromSidecar, a), 3) << fromSidecar;
    ASSERT_EQ(read(fromJpeg, b), 3) << fromJpeg;
    EXPECT_NEAR(a[0], b[0], 1e-7);
    EXPECT_NEAR(a[1], b[1], 1e-7);
    EXPECT_NEAR(a[2], b[2], 0.01);

    const std::string sidecarBytes = test::ReadText(sidecar);
    out = Kr29("geotag --json " + args + ShellWord(raw.string()), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"outcome\":\"has-position\""), std::string::npos) << out;
    EXPECT_TRUE(test::ReadText(sidecar) == sidecarBytes);
}

// The JSON row of the photo named name (the file's last part), or empty.
std::string RowOf(const std::string& jsonLines, const std::string& name)
{
    std::istringstream lines(jsonLines);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"type\":\"photo\"") != std::string::npos && line.find("/" + name + "\",") != std::string::npos)
            return line;
    return {};
}

// A small TIFF taken at 2024:03:31 03:20:33 (Berlin) with the further Exiv2
// commands given (-M...), saved under name: a raw's extension makes it a raw
// that is a TIFF inside, as ARW, NEF, PEF and DNG are.
void MakeTiff(const fs::path& where, const fs::path& name, const std::string& extra)
{
    const fs::path tiff = where / "made.tif";
    int status = -1;
    const std::string out = RunShell("convert -size 32x24 gradient:orange-navy " + ShellWord(tiff.string()) +
                                         " && exiv2 -M'set Exif.Photo.DateTimeOriginal Ascii 2024:03:31 03:20:33' " +
                                         extra + " " + ShellWord(tiff.string()),
                                     status);
    ASSERT_EQ(status, 0) << out;
    fs::rename(tiff, name);
}

// A Panasonic raw as Exiv2 only reads it: a TIFF with its own magic number.
void MakeRw2(const fs::path& where, const fs::path& name)
{
    MakeTiff(where, name, "");
    std::string bytes = test::ReadText(name);
    bytes[2] = 'U';
    test::WriteBytes(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Only formats made to be rewritten are written into: a JPEG, a PNG and a
// plain TIFF. A raw that Exiv2 reads as TIFF (by its extension, or named .tif
// but with a maker note or DNG tags) stays byte for byte and gets a sidecar.
TEST_F(GeotagTest, OnlyFormatsMadeToBeRewrittenAreWrittenInto)
{
    struct Case {
        const char* name;
        const char* extra;  // Exiv2 commands for a TIFF; none for the JPEG and PNG
        const char* into;
    };
    const std::vector<Case> cases = {
        {"scan.tif", "", "photo"},
        {"DSC0001.ARW", "-M'set Exif.Image.Make SONY'", "sidecar"},
        {"DSC0002.NEF", "", "sidecar"},
        {"IMGP0003.PEF", "", "sidecar"},
        {"IMG_0004.DNG", "-M'set Exif.Image.DNGVersion Byte 1 4 0 0'", "sidecar"},
        {"dng.tif", "-M'set Exif.Image.DNGVersion Byte 1 4 0 0'", "sidecar"},
        {"nikon.tif", "-M'set Exif.Image.Make NIKON' -M'set Exif.Photo.MakerNote Undefined 78 105 107 111 110 0 2 16'",
         "sidecar"},
        {"bild.jpg", nullptr, "photo"},
        {"bild.png", nullptr, "photo"},
    };
    std::map<std::string, std::string> before;
    for (const Case& c : cases) {
        if (c.extra != nullptr) {
            MakeTiff(dir.path(), folder / c.name, c.extra);
        } else {
            int status = -1;
            const fs::path made = dir.path() / c.name;
            std::string out = RunShell("convert -size 32x24 gradient:orange-navy " + ShellWord(made.string()), status);
            ASSERT_EQ(status, 0) << out;
            ASSERT_TRUE(test::MakePhoto(made, folder / c.name, "2024:03:31 03:20:33", "", "", out)) << out;
        }
        before[c.name] = FileBytes(folder / c.name);
    }
    int status = -1;
    const std::string out = Kr29("geotag --json --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                                     ShellWord(folder.string()),
                                 status);
    EXPECT_EQ(status, 0) << out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string row = RowOf(out, c.name);
        EXPECT_NE(row.find("\"outcome\":\"tagged\""), std::string::npos) << out;
        EXPECT_NE(row.find(std::string("\"into\":\"") + c.into + "\""), std::string::npos) << row;
        const fs::path sidecar = folder / (fs::path(c.name).stem().string() + ".xmp");
        if (std::string(c.into) == "sidecar") {
            EXPECT_TRUE(FileBytes(folder / c.name) == before[c.name]);
            EXPECT_TRUE(fs::exists(sidecar));
        } else {
            EXPECT_FALSE(FileBytes(folder / c.name) == before[c.name]);
            const std::string latitude =
                RunShell("exiftool -q -q -n -T -GPSLatitude " + ShellWord((folder / c.name).string()), status);
            EXPECT_EQ(latitude.substr(0, 8), "48.10746") << latitude;
        }
    }
}

// A position the photo has counts wherever it is: in a raw's own EXIF (no
// sidecar is made to hide it). Placeholders (0/0 rationals, a void
// GPSStatus) are no position. Writing replaces only the tags we write: a
// compass's image direction stays, with --overwrite too.
TEST_F(GeotagTest, PositionsAPhotoHasAreKeptAndPlaceholdersAreNot)
{
    const std::string at = "-M'set Exif.GPSInfo.GPSLatitudeRef N' -M'set Exif.GPSInfo.GPSLatitude 10/1 0/1 0/1' "
                           "-M'set Exif.GPSInfo.GPSLongitudeRef E' -M'set Exif.GPSInfo.GPSLongitude 20/1 0/1 0/1' ";
    const std::string compass = "-M'set Exif.GPSInfo.GPSImgDirectionRef M' "
                                "-M'set Exif.GPSInfo.GPSImgDirection 12345/100' ";
    struct Case {
        const char* name;
        std::string tags;     // Exiv2 commands
        const char* outcome;  // without --overwrite
    };
    const std::vector<Case> cases = {
        {"gps-kamera.ARW", at, "has-position"},
        {"null.jpg",
         "-M'set Exif.GPSInfo.GPSLatitudeRef N' -M'set Exif.GPSInfo.GPSLatitude 0/0 0/0 0/0' "
         "-M'set Exif.GPSInfo.GPSLongitudeRef E' -M'set Exif.GPSInfo.GPSLongitude 0/0 0/0 0/0' ",
         "tagged"},
        {"ungültig.jpg", at + "-M'set Exif.GPSInfo.GPSStatus V' ", "tagged"},
        {"kompass.jpg", compass, "tagged"},
        {"kompass-gps.jpg", at + compass, "has-position"},
    };
    for (const Case& c : cases) {
        if (fs::path(c.name).extension() == ".jpg") {
            std::string out;
            ASSERT_TRUE(test::MakePhoto(base, folder / c.name, "2024:03:31 03:20:33", "", "", out)) << out;
            int status = -1;
            out = RunShell("exiv2 " + c.tags + ShellWord((folder / c.name).string()), status);
            ASSERT_EQ(status, 0) << out;
        } else {
            MakeTiff(dir.path(), folder / c.name, c.tags);
        }
    }
    const std::string args = "--json --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " ";
    int status = -1;
    std::string out = Kr29("geotag " + args + ShellWord(folder.string()), status);
    EXPECT_EQ(status, 0) << out;
    for (const Case& c : cases)
        EXPECT_NE(RowOf(out, c.name).find(std::string("\"outcome\":\"") + c.outcome + "\""), std::string::npos)
            << c.name << "\n" << out;
    EXPECT_FALSE(fs::exists(folder / "gps-kamera.xmp"));

    const auto read = [&](const char* name) {
        return RunShell("exiftool -q -q -n -T -GPSLatitude -GPSImgDirection -GPSStatus " +
                            ShellWord((folder / name).string()),
                        status);
    };
    // Latitude, image direction, status.
    EXPECT_EQ(read("null.jpg"), "48.1074611666667\t-\t-\n");
    EXPECT_EQ(read("ungültig.jpg"), "48.1074611666667\t-\t-\n");
    EXPECT_EQ(read("kompass.jpg"), "48.1074611666667\t123.45\t-\n");

    // --overwrite: our tags replaced, the compass's kept; the raw's position
    // goes into its sidecar.
    out = Kr29("geotag --overwrite " + args + ShellWord((folder / "kompass-gps.jpg").string()) + " " +
                   ShellWord((folder / "gps-kamera.ARW").string()),
               status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(read("kompass-gps.jpg"), "48.1074611666667\t123.45\t-\n");
    EXPECT_TRUE(fs::exists(folder / "gps-kamera.xmp")) << out;
}

// One file named several times (itself, through its folder, through a link)
// is done once. A photo reached through a link is tagged where it lies, the
// link stays, and a raw's sidecar goes beside the raw itself. A read-only
// photo fails and stays as it was, with no temporary left.
TEST_F(GeotagTest, EachFileOnceThroughLinksAndReadOnlyLeftAlone)
{
    const fs::path library = dir.path() / "Bibliothek";
    const fs::path picks = dir.path() / "Auswahl";
    fs::create_directories(picks);
    MakePhotos(library, {{"a.jpg", "2024:03:31 03:20:33", "", "", "", "", ""},
                         {"b.jpg", "2024:03:31 03:20:43", "", "", "", "", ""},
                         {"gesperrt.jpg", "2024:03:31 03:20:53", "", "", "", "", ""}});
    MakeRw2(dir.path(), library / "boot.RW2");
    fs::permissions(library / "gesperrt.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string locked = FileBytes(library / "gesperrt.jpg");
    fs::create_symlink(library / "a.jpg", picks / "lieblings.jpg");
    fs::create_symlink(library / "boot.RW2", picks / "boot.RW2");

    const std::string args = "--json --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " ";
    int status = -1;
    std::string out = Kr29("geotag " + args + ShellWord(library.string()) + " " +
                               ShellWord((library / "b.jpg").string()) + " " +
                               ShellWord((picks / "lieblings.jpg").string()),
                           status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("\"photos\":4,\"tagged\":3,\"noPosition\":0,\"hasPosition\":0,\"failed\":1"), std::string::npos)
        << out;
    EXPECT_NE(RowOf(out, "gesperrt.jpg").find("\"reason\":\"read-only\""), std::string::npos) << out;
    EXPECT_TRUE(FileBytes(library / "gesperrt.jpg") == locked);
    fs::remove(library / "boot.xmp");

    // Through the links only.
    for (const char* name : {"a.jpg", "b.jpg"}) {
        std::string made;
        ASSERT_TRUE(test::MakePhoto(base, library / name, "2024:03:31 03:20:33", "", "", made)) << made;
    }
    out = Kr29("geotag " + args + ShellWord(picks.string()), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(fs::is_symlink(picks / "lieblings.jpg"));
    EXPECT_TRUE(fs::is_symlink(picks / "boot.RW2"));
    EXPECT_EQ(RunShell("exiftool -q -q -n -T -GPSLatitude " + ShellWord((library / "a.jpg").string()), status)
                  .substr(0, 8),
              "48.10746");
    EXPECT_TRUE(fs::exists(library / "boot.xmp")) << out;
    EXPECT_FALSE(fs::exists(picks / "boot.xmp"));
    EXPECT_EQ(test::FilesIn(library).size(), 5u);
    EXPECT_EQ(test::FilesIn(picks).size(), 2u);
}

// A photo whose handling throws (no memory for it) fails alone: every photo
// after it still gets its row.
TEST_F(GeotagTest, APhotoThatRunsOutOfMemoryFailsAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    constexpr int kPhotos = 12;
    for (int i = 0; i < kPhotos; ++i) {
        std::string out;
        ASSERT_TRUE(test::MakePhoto(base, folder / ("foto " + std::to_string(i) + ".jpg"), "2024:03:31 03:20:33", "",
                                    "", out))
            << out;
    }
    // Holes only: 4 GiB that take no room on the disk; read whole into memory
    // it passes the limit of 3 GiB of address space, which leaves the other
    // photos room enough whatever the big one holds before it fails.
    test::WriteBytes(folder / "a huge.jpg", {0xFF, 0xD8});
    fs::resize_file(folder / "a huge.jpg", std::uintmax_t{4} << 30);
    int status = -1;
    const std::string out =
        RunShell("bash -c " + ShellWord("ulimit -v 3145728 && " + ShellWord(KR29_CLI_PATH) +
                                        " geotag --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                                        ShellWord(folder.string())),
                 status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("a huge.jpg  out of memory"), std::string::npos) << out;
    EXPECT_NE(out.find("13 photos: 12 tagged, 0 without a position, 0 with one already, 1 failed"), std::string::npos)
        << out;
}

// kr29 report --photos: a marker for each geotagged photo (not for one
// without a position), a raw where its sidecar puts it, with its name and
// time, linking to the file; the page runs in headless Chromium without a
// script error.
TEST_F(GeotagTest, ReportMarksTheGeotaggedPhotos)
{
    MakePhotos(folder, {{"am see.jpg", "2024:03:31 03:20:33", "5", "", "", "", ""},
                        {"früh.jpg", "2024:03:31 01:10:00", "", "", "", "", ""}});
    MakeRw2(dir.path(), folder / "boot.RW2");
    int status = -1;
    std::string out = Kr29("geotag --camera-zone Europe/Berlin --log " + ShellWord(log.string()) + " " +
                               ShellWord(folder.string()),
                           status);
    ASSERT_EQ(status, 0) << out;
    const fs::path page = dir.path() / "Bericht.html";
    out = Kr29("report " + ShellWord(log.string()) + " --photos " + ShellWord(folder.string()) + " -o " +
                   ShellWord(page.string()) + " --json",
               status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"photos\":2"), std::string::npos) << out;
    const std::string html = test::ReadText(page);
    const std::string data = html.substr(html.find("photos: "), html.find("]]};") - html.find("photos: ") + 4);
    EXPECT_EQ(data.find("photos: [[48.1074624,11.5131800,\"am see.jpg\",\"2024:03:31 03:20:33.500\",\"file:///"), 0u)
        << data;
    EXPECT_NE(data.find("/Fotos%20vom%20%C3%84g%C3%A4is-Urlaub/am%20see.jpg\"],\n"
                        "[48.1074612,11.5131775,\"boot.RW2\",\"2024:03:31 03:20:33\",\"file:///"),
              std::string::npos)
        << data;

    if (RunShell("command -v chromium", status).empty()) GTEST_SKIP() << "no Chromium";
    const std::string dom = RunShell("chromium --headless --disable-gpu --no-sandbox --no-first-run --user-data-dir=" +
                                         ShellWord((dir.path() / "profile").string()) +
                                         " --virtual-time-budget=10000 --dump-dom " +
                                         ShellWord("file://" + page.string()) + " 2>/dev/null",
                                     status);
    EXPECT_NE(dom.find("<pre id=\"script-errors\" hidden=\"\"></pre>"), std::string::npos);
    EXPECT_NE(dom.find("data-photo-markers=\"2\""), std::string::npos) << dom.substr(0, 500);
}

}  // namespace
}  // namespace kr29
