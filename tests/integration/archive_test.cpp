// SPDX-License-Identifier: GPL-3.0-or-later
// The incremental log archive against the emulated KR29 over a pseudo-terminal:
// a log that grows is read only from the archive's end, a cleared or rewritten
// log starts a new file beside the old one, a port that vanishes leaves the
// archive byte for byte as it was, and the day files of the command line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <thread>

#include "device/connection.h"
#include "emulator.h"
#include "support/named_pipe.h"
#include "support/recording_frontend.h"
#include "sim_host.h"
#include "convert/sbp_convert.h"
#include "transfer/block_download.h"
#include "transfer/log_archive.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using test::RunShell;

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct BlockRead {
    std::uint32_t address;
    std::uint16_t length;
};

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1); }
    void TearDown() override
    {
        ClosePort();
        ::unsetenv("KR29_PORT_DIR");
    }

    // (Re)starts the device on the same state folder, so its log lives on
    // between runs and the options change it, and opens its port.
    Emulator& StartDevice(EmulatorOptions options = {})
    {
        ClosePort();
        device.reset();
        options.portDir = dir / "ports";
        options.stateDir = dir / "state";
        if (serialForAll) options.serial = *serialForAll;
        device = std::make_unique<Emulator>(options);
        EXPECT_TRUE(device->Start()) << device->LastError();
        session.link.activePort = OpenSerialPort(device->LinkPath(), 460800, session.link.port,
                                                 kPortRingCapacity, kPortInputAreaSize);
        EXPECT_NE(session.link.activePort, nullptr);
        // What a connection reads from the status: the log points and the serial number.
        session.deviceInfo.logPoints = static_cast<std::int32_t>(device->LogBytes().size() / 32);
        session.deviceInfo.serialNumber = static_cast<decltype(session.deviceInfo.serialNumber)>(device->Identity().serial);
        return *device;
    }
    void ClosePort()
    {
        if (session.link.activePort != nullptr) CloseSerialPort(session.link.activePort);
    }

    ArchiveResult Update(ArchiveReport& report)
    {
        ArchiveOptions options;
        options.directory = dir / "archive";
        return UpdateLogArchive(session, options, report);
    }

    std::vector<BlockRead> BlockReads() const
    {
        std::vector<BlockRead> reads;
        for (const ReceivedFrame& f : device->ReceivedFrames()) {
            if (f.id != msg::kBlockRead || f.data.size() != 6) continue;
            reads.push_back({ReadLe32(f.data.data()), ReadLe16(f.data.data() + 4)});
        }
        return reads;
    }

    // The unit's folder of the archive: its serial number; for a bare unit
    // (serial number 0) the one folder "0-…"; 12345 where a test plays the
    // unit's sessions without an emulator.
    std::string Folder() const
    {
        const std::uint32_t serial = device ? device->Identity().serial : 12345u;
        if (serial == 0) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir / "archive", ec)) {
                if (entry.path().filename().string().rfind("0-", 0) == 0) return entry.path().string();
            }
        }
        return dir / ("archive/" + std::to_string(serial));
    }
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir;
    // Set by the tests of how the files of one folder are read and kept, for a
    // unit with a serial number whatever the run's default unit (a bare unit's
    // folder goes by its first record, which some of them change).
    std::optional<std::uint32_t> serialForAll;
    std::unique_ptr<Emulator> device;
    RecordingFrontend ui;
    Session session{ui};
};

TEST_F(ArchiveTest, AGrowingLogIsReadOnlyFromTheArchivesEnd)
{
    serialForAll = UsualUnit().serial;
    EmulatorOptions first;
    first.points = 1000;
    StartDevice(first);
    ArchiveReport report;
    ASSERT_EQ(Update(report), ArchiveResult::Updated);
    EXPECT_TRUE(report.newFile);
    EXPECT_EQ(report.newPoints, 1000u);
    const std::string file = Folder() + "/log-0001.sbp";
    EXPECT_EQ(report.file, file);
    EXPECT_TRUE(test::ReadFileBytes(file) == device->LogBytes());

    EmulatorOptions grown;
    grown.addPoints = 300;
    StartDevice(grown);
    ASSERT_EQ(session.deviceInfo.logPoints, 1300);
    ASSERT_EQ(Update(report), ArchiveResult::Updated) << ::testing::PrintToString(ui.progress);
    EXPECT_FALSE(report.newFile);
    EXPECT_EQ(report.newPoints, 300u);
    EXPECT_EQ(report.points, 1300u);
    EXPECT_EQ(report.file, file);
    EXPECT_TRUE(test::ReadFileBytes(file) == device->LogBytes());
    // The first block and the block ending at the archive's end, then only the new part.
    const std::uint32_t end = kLogStartAddress + 32000;
    const std::vector<BlockRead> reads = BlockReads();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].address, kLogStartAddress);
    EXPECT_EQ(reads[0].length, 8192);
    EXPECT_EQ(reads[1].address, end - 8192);
    EXPECT_EQ(reads[1].length, 8192);
    EXPECT_EQ(reads[2].address, end);
    EXPECT_EQ(reads[2].length, 8192);
    EXPECT_EQ(reads[3].address, end + 8192);
    EXPECT_EQ(reads[3].length, 9600 - 8192);
    EXPECT_EQ(report.bytesRead, 8192u + 8192u + 9600u);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"archive.lock", "archive.state", "log-0001.sbp"}));
    std::ifstream state(Folder() + "/archive.state");
    const std::string stateText{std::istreambuf_iterator<char>(state), std::istreambuf_iterator<char>()};
    EXPECT_NE(stateText.find("\nfile log-0001.sbp\npoints 1300\n"), std::string::npos) << stateText;

    // Nothing new: the two checks and nothing more.
    StartDevice();
    ASSERT_EQ(Update(report), ArchiveResult::Updated);
    EXPECT_EQ(report.newPoints, 0u);
    EXPECT_EQ(BlockReads().size(), 2u);
    EXPECT_TRUE(test::ReadFileBytes(file) == device->LogBytes());
}

// Whatever the unit's user name (none at all is common), the state names the
// current file, and the next run reads only what is new. A state file written
// before the user name was escaped (an empty name left a bare "username ")
// is read as well.
TEST_F(ArchiveTest, AnyUserNameKeepsTheArchiveIncremental)
{
    struct Case {
        const char* name;
        std::string username;
        std::string stateText;  // written over the state after the first run; empty: as the run wrote it
    };
    const Case cases[] = {
        {"no user name", "", ""},
        {"blanks only", "   ", ""},
        {"blanks and letters beyond ASCII", "Jörg Müller", ""},
        {"a line end, a backslash and a file's name", "a\\b\nfile log-0009.sbp", ""},
        {"a state file of the earlier format, no user name", "",
         "kr29-archive 1\nserial 12345\nusername \nfile log-0001.sbp\npoints 1000\nupdated 2024-05-01T10:00:00Z\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        fs::remove_all(dir / "Tür öffnen");
        ArchiveOptions options;
        options.directory = dir / "Tür öffnen";
        const std::string folder = options.directory + "/12345";
        EmulatorOptions first;
        first.serial = 12345;  // the folder and the earlier format's state name it
        first.points = 1000;
        first.username = c.username;
        StartDevice(first);
        session.deviceInfo.username = c.username;
        ArchiveReport report;
        ASSERT_EQ(UpdateLogArchive(session, options, report), ArchiveResult::Updated);
        ASSERT_EQ(report.file, folder + "/log-0001.sbp");
        if (!c.stateText.empty()) std::ofstream(folder + "/archive.state", std::ios::binary) << c.stateText;

        EmulatorOptions grown;
        grown.serial = 12345;
        grown.addPoints = 300;
        grown.username = c.username;
        StartDevice(grown);
        session.deviceInfo.username = c.username;
        ui.Clear();
        ASSERT_EQ(UpdateLogArchive(session, options, report), ArchiveResult::Updated);
        EXPECT_FALSE(report.newFile) << ::testing::PrintToString(ui.progress);
        EXPECT_EQ(report.newPoints, 300u);
        EXPECT_EQ(report.file, folder + "/log-0001.sbp");
        EXPECT_TRUE(test::ReadFileBytes(report.file) == device->LogBytes());
        EXPECT_FALSE(fs::exists(folder + "/log-0002.sbp"));
        // One line per key, the user name's on its own.
        std::ifstream state(folder + "/archive.state", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(state, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[2].rfind("username ", 0), 0u);
        EXPECT_EQ(lines[3], "file log-0001.sbp");
    }
}

// A log that was cleared or rewritten is never merged into the archive's file:
// that file stays as it was and a new one holds the device's log.
TEST_F(ArchiveTest, AClearedOrRewrittenLogStartsANewFileBesideTheOld)
{
    serialForAll = UsualUnit().serial;
    struct Case {
        const char* name;
        bool clear;
        bool rewrite;
        std::uint32_t add;
        int changedRecord;  // >= 0: that record changed in the state's log.sbp, and 100 records added
    };
    // The first record lies only in the first block read again, the last only
    // in the block at the archive's end.
    const Case cases[] = {
        {"cleared, fewer points", true, false, 300, -1},
        {"rewritten, same length", false, true, 0, -1},
        {"start rewritten, then grown", false, false, 0, 0},
        {"end rewritten, then grown", false, false, 0, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "archive");
        fs::remove_all(dir / "state");
        EmulatorOptions first;
        first.points = 1000;
        StartDevice(first);
        ArchiveReport report;
        ASSERT_EQ(Update(report), ArchiveResult::Updated);
        const Bytes old = device->LogBytes();

        EmulatorOptions changed;
        changed.clearLog = c.clear;
        changed.rewriteLog = c.rewrite;
        changed.addPoints = c.add;
        if (c.changedRecord >= 0) {
            ClosePort();
            device.reset();
            Bytes log = old;
            log[static_cast<std::size_t>(c.changedRecord) * 32 + 20] ^= 0x01;  // its altitude
            log.resize(log.size() + 3200, 0x11);
            std::ofstream(dir / "state/log.sbp", std::ios::binary)
                .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
        }
        StartDevice(changed);
        ASSERT_NE(device->LogBytes(), old);
        ASSERT_EQ(Update(report), ArchiveResult::Updated);
        EXPECT_TRUE(report.newFile);
        EXPECT_EQ(report.file, Folder() + "/log-0002.sbp");
        EXPECT_EQ(report.newPoints, device->LogBytes().size() / 32);
        EXPECT_TRUE(test::ReadFileBytes(Folder() + "/log-0002.sbp") == device->LogBytes());
        EXPECT_TRUE(test::ReadFileBytes(Folder() + "/log-0001.sbp") == old);
        EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"archive.lock", "archive.state", "log-0001.sbp", "log-0002.sbp"}));
    }
}

// A named pipe where the current file should be is never opened (that would
// wait for a writer): the run starts a new file beside it.
TEST_F(ArchiveTest, ACurrentFileThatIsANamedPipeIsRefusedWithoutWaiting)
{
    serialForAll = UsualUnit().serial;
    EmulatorOptions first;
    first.points = 1000;
    StartDevice(first);
    ArchiveReport report;
    ASSERT_EQ(Update(report), ArchiveResult::Updated);
    const std::string pipe = Folder() + "/log-0001.sbp";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    ui.Clear();
    ArchiveResult result = ArchiveResult::Failed;
    EXPECT_TRUE(test::ReturnedWithoutAWriter(pipe, [&] { result = Update(report); }));
    ASSERT_EQ(result, ArchiveResult::Updated);
    EXPECT_EQ(ui.progress.front(), "Archive file " + pipe + " is not a regular file: starting a new one");
    EXPECT_TRUE(report.newFile);
    EXPECT_EQ(report.file, Folder() + "/log-0002.sbp");
    EXPECT_TRUE(test::ReadFileBytes(report.file) == device->LogBytes());
}

// The port goes away in the middle of the reads: the run fails and every file
// of the archive is byte for byte what it was, with nothing left beside them.
TEST_F(ArchiveTest, APortThatVanishesLeavesTheArchiveAsItWas)
{
    struct Case {
        const char* name;
        bool clear;
        std::uint32_t add;
        std::int64_t vanishAfter;  // bytes the device sends before its port goes
    };
    const Case cases[] = {
        {"while the log grew", false, 3000, 40000},  // past the two checks, before the 96000 new bytes are in
        {"while a new file was read", true, 500, 8000},  // within the 16000 bytes of the new file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "archive");
        fs::remove_all(dir / "state");
        EmulatorOptions first;
        first.points = 1000;
        StartDevice(first);
        ArchiveReport report;
        ASSERT_EQ(Update(report), ArchiveResult::Updated);
        const Bytes log = test::ReadFileBytes(Folder() + "/log-0001.sbp");
        const Bytes state = test::ReadFileBytes(Folder() + "/archive.state");

        EmulatorOptions failing;
        failing.clearLog = c.clear;
        failing.addPoints = c.add;
        failing.vanishAfter = c.vanishAfter;
        StartDevice(failing);
        EXPECT_EQ(Update(report), ArchiveResult::Failed);
        EXPECT_TRUE(test::ReadFileBytes(Folder() + "/log-0001.sbp") == log);
        EXPECT_TRUE(test::ReadFileBytes(Folder() + "/archive.state") == state);
        EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"archive.lock", "archive.state", "log-0001.sbp"}));
        ASSERT_FALSE(ui.messages.empty());
        EXPECT_EQ(ui.messages.back(), "Download failed!");
    }
}

// Two runs for one serial number at once (two units that share it) take turns
// on the folder: neither writes the other's .part, and each file holds one
// unit's log whole. What a stopped run left beside the files goes first.
TEST_F(ArchiveTest, TwoRunsForOneSerialNumberTakeTurns)
{
    fs::create_directories(Folder());
    std::ofstream(Folder() + "/log-0001.sbp.part") << "left by Ctrl+C";
    std::ofstream(Folder() + "/archive.state.part") << "left by Ctrl+C";
    struct Unit {
        std::unique_ptr<Emulator> device;
        RecordingFrontend ui;
        Session session{ui};
        ArchiveReport report;
        ArchiveResult result = ArchiveResult::Failed;
    };
    Unit units[2];
    for (int i = 0; i < 2; ++i) {
        EmulatorOptions options;
        options.portDir = dir / "ports";
        options.points = 1000;
        options.rewriteLog = i == 1;  // as long, other bytes
        Unit& unit = units[i];
        unit.device = std::make_unique<Emulator>(options);
        ASSERT_TRUE(unit.device->Start()) << unit.device->LastError();
        unit.session.link.activePort = OpenSerialPort(unit.device->LinkPath(), 460800, unit.session.link.port,
                                                      kPortRingCapacity, kPortInputAreaSize);
        ASSERT_NE(unit.session.link.activePort, nullptr);
        unit.session.deviceInfo.logPoints = 1000;
        unit.session.deviceInfo.serialNumber = 12345;
    }
    ASSERT_NE(units[0].device->LogBytes(), units[1].device->LogBytes());
    ArchiveOptions options;
    options.directory = dir / "archive";
    std::vector<std::thread> runs;
    for (Unit& unit : units)
        runs.emplace_back([&unit, &options] { unit.result = UpdateLogArchive(unit.session, options, unit.report); });
    for (std::thread& run : runs) run.join();
    for (Unit& unit : units) {
        EXPECT_EQ(unit.result, ArchiveResult::Updated) << ::testing::PrintToString(unit.ui.progress);
        CloseSerialPort(unit.session.link.activePort);
    }
    EXPECT_EQ(FolderEntries(),
              (std::vector<std::string>{"archive.lock", "archive.state", "log-0001.sbp", "log-0002.sbp"}));
    const Bytes first = test::ReadFileBytes(Folder() + "/log-0001.sbp");
    const Bytes second = test::ReadFileBytes(Folder() + "/log-0002.sbp");
    EXPECT_NE(first, second);
    for (const Bytes& file : {first, second})
        EXPECT_TRUE(file == units[0].device->LogBytes() || file == units[1].device->LogBytes());
}

// Units never given a serial number all say 0: each keeps a folder of its
// own (by its user name and first record), found again by its next run, so
// two of them on one desk do not start a new file at every run.
TEST_F(ArchiveTest, UnitsWithoutASerialNumberKeepFoldersOfTheirOwn)
{
    struct Unit {
        const char* username;
        bool rewrite;
    } const units[] = {{"", false}, {"", true}, {"Bob", false}};
    std::vector<std::string> folders;
    for (int round = 0; round < 2; ++round) {
        for (const Unit& unit : units) {
            EmulatorOptions options;
            options.serial = 0;
            options.username = unit.username;
            options.points = 300;
            options.rewriteLog = unit.rewrite;  // as long, other bytes
            options.stateDir = dir / ("state-" + std::to_string(&unit - units));
            device = std::make_unique<Emulator>(options);
            ASSERT_TRUE(device->Start()) << device->LastError();
            int status = -1;
            const std::string out = RunShell(test::ShellWord(KR29_CLI_PATH) + " --port " + device->ComName() +
                                                 " download --archive " + test::ShellWord(dir / "archive"),
                                             status);
            EXPECT_EQ(status, 0) << out;
            if (round == 1) {
                EXPECT_EQ(out.find("a new file"), std::string::npos) << out;
            }
            device.reset();
        }
    }
    for (const auto& entry : fs::directory_iterator(dir / "archive")) {
        folders.push_back(entry.path().filename().string());
        EXPECT_TRUE(fs::exists(entry.path() / "log-0001.sbp")) << folders.back();
        EXPECT_FALSE(fs::exists(entry.path() / "log-0002.sbp")) << folders.back();
    }
    EXPECT_EQ(folders.size(), 3u) << ::testing::PrintToString(folders);
}

// The command line with --by-day: the generated ride starts at 06:30 UTC, so
// at -06:45 its first 900 points fall on the day before. The unit has no user
// name, as many have.
TEST_F(ArchiveTest, ByDayWritesEachLocalDateAsItsOwnSet)
{
    EmulatorOptions options;
    options.points = 1000;
    options.username = "";
    StartDevice(options);
    ClosePort();
    int status = -1;
    const std::string out = RunShell(test::ShellWord(KR29_CLI_PATH) + " --quiet --port " + device->ComName() +
                                         " download --archive " + test::ShellWord(dir / "archive") + " --by-day --tz -06:45",
                                     status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("1000 new points fetched in "), std::string::npos) << out;
    EXPECT_NE(out.find("; the archive holds 1000 points (" + Folder() + "/log-0001.sbp, a new file)\n"),
              std::string::npos)
        << out;

    const std::string days = Folder() + "/log-0001/";
    const Bytes log = device->LogBytes();
    std::string whole;
    WriteNmeaBlock(log.data(), 1000, whole);
    std::string joined;
    for (const char* date : {"2016-09-06", "2016-09-07"}) {
        for (const char* ext : {".NMEA", ".plt", ".gpx", ".kml"})
            EXPECT_TRUE(fs::exists(days + date + ext)) << date << ext;
        const Bytes nmea = test::ReadFileBytes(days + date + ".NMEA");
        joined.append(nmea.begin(), nmea.end());
    }
    const Bytes before = test::ReadFileBytes(days + "2016-09-06.NMEA");
    std::string expectedBefore;
    WriteNmeaBlock(log.data(), 900, expectedBefore);
    EXPECT_EQ(std::string(before.begin(), before.end()), expectedBefore);
    EXPECT_EQ(joined, whole);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(days)) ++files;
    EXPECT_EQ(files, 9u);  // and what the days were made from

    // The log grows on the second day only: the first day's files are not
    // written again (the mark added to one stays), the second day's are.
    std::ofstream(days + "2016-09-06.NMEA", std::ios::app) << "mark\n";
    // What a run stopped while it wrote the day files left: the next run removes it.
    std::ofstream(days + "2016-09-07.gpx.a1b2c3.part") << "<gpx";
    EmulatorOptions grown;
    grown.addPoints = 100;
    grown.username = "";
    StartDevice(grown);
    ClosePort();
    const std::string again = RunShell(test::ShellWord(KR29_CLI_PATH) + " --quiet --port " + device->ComName() +
                                           " download --archive " + test::ShellWord(dir / "archive") + " --by-day --tz -06:45",
                                       status);
    ASSERT_EQ(status, 0) << again;
    const Bytes kept = test::ReadFileBytes(days + "2016-09-06.NMEA");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), expectedBefore + "mark\n");
    const Bytes grownLog = device->LogBytes();
    std::string expectedAfter;
    WriteNmeaBlock(grownLog.data() + 900 * 32, 200, expectedAfter);
    const Bytes after = test::ReadFileBytes(days + "2016-09-07.NMEA");
    EXPECT_EQ(std::string(after.begin(), after.end()), expectedAfter);
    EXPECT_NE(again.find("100 new points fetched in "), std::string::npos) << again;
    EXPECT_FALSE(fs::exists(Folder() + "/log-0002.sbp"));
    EXPECT_FALSE(fs::exists(days + "2016-09-07.gpx.a1b2c3.part"));
}

// On a machine without GPSBabel the day files still come as four: GPX and KML
// of our own, well-formed.
TEST_F(ArchiveTest, ByDayWithoutGpsbabelWritesItsOwnGpxAndKml)
{
    EmulatorOptions options;
    options.points = 1000;
    StartDevice(options);
    ClosePort();
    int status = -1;
    const std::string out = RunShell("env PATH=" + test::ShellWord(dir / "nothing-here") + " " + test::ShellWord(KR29_CLI_PATH) + " --quiet --port " +
                                         device->ComName() + " download --archive " + test::ShellWord(dir / "archive") +
                                         " --by-day --tz -06:45",
                                     status);
    ASSERT_EQ(status, 0) << out;
    for (const char* date : {"2016-09-06", "2016-09-07"}) {
        for (const char* ext : {".gpx", ".kml"}) {
            const std::string file = Folder() + "/log-0001/" + date + ext;
            int lint = -1;
            const std::string said = RunShell("xmllint --noout '" + file + "' 2>&1", lint);
            EXPECT_EQ(lint, 0) << file << ": " << said;
        }
    }
    const Bytes gpx = test::ReadFileBytes(Folder() + "/log-0001/2016-09-06.gpx");
    const std::string text(gpx.begin(), gpx.end());
    std::size_t points = 0;
    for (std::size_t at = text.find("<trkpt "); at != std::string::npos; at = text.find("<trkpt ", at + 1)) ++points;
    EXPECT_EQ(points, 900u) << "one point per record of the day";
}

// Options that cannot work together, and a zone that is no zone, are wrong
// usage before any port is opened.
TEST(ArchiveCommandLine, WrongUsageEndsWith2BeforeConnecting)
{
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--by-day", "--by-day requires --archive"},
        {"--archive a --tz +02:00", "--tz requires --by-day"},
        {"--archive a -o x.sbp", "excludes"},
        {"--archive a --first 10", "excludes"},
        {"--archive a --by-day --tz +16:00", "is neither an offset"},
        {"--archive a --by-day --tz ../../etc/passwd", "is neither an offset"},
        {"--archive a --by-day --tz No/Such_Zone", "unknown time zone No/Such_Zone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string out = RunShell(test::ShellWord(KR29_CLI_PATH) + " --port /nonexistent download " + c.args, status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace kr29
