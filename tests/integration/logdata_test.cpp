// SPDX-License-Identifier: GPL-3.0-or-later
// Log and track downloads, identity writes and log clearing against the
// emulated KR29 over a pseudo-terminal; the command line's commands too.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "device/connection.h"
#include "device/identity.h"
#include "device/log_clear.h"
#include "emulator.h"
#include "support/recording_frontend.h"
#include "sim_host.h"
#include "transfer/block_download.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;


class LogDataTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1); }
    void TearDown() override
    {
        if (session.link.activePort != nullptr) CloseSerialPort(session.link.activePort);
        ::unsetenv("KR29_PORT_DIR");
    }

    Emulator& StartDevice(EmulatorOptions options)
    {
        options.portDir = dir / "ports";
        device = std::make_unique<Emulator>(options);
        EXPECT_TRUE(device->Start()) << device->LastError();
        return *device;
    }
    // The port as a Data Link connection leaves it, without the mode handshake's
    // two seconds: a download needs only the port and the log points.
    void OpenPort()
    {
        session.link.activePort = OpenSerialPort(device->LinkPath(), 460800, session.link.port,
                                                 kPortRingCapacity, kPortInputAreaSize);
        ASSERT_NE(session.link.activePort, nullptr);
        session.deviceInfo.logPoints = static_cast<std::int32_t>(device->LogBytes().size() / 32);
    }
    ConnectRequest Request() const
    {
        ConnectRequest r;
        r.portNumber = device->ComNumber();
        return r;
    }

    test::TempDir dir;
    std::unique_ptr<Emulator> device;
    RecordingFrontend ui;
    Session session{ui};
    LogGrid grid;
};

TEST_F(LogDataTest, DownloadsEqualTheDeviceStateFilesThroughAConnection)
{
    EmulatorOptions options;
    options.stateDir = dir / "state";
    options.points = 1000;
    StartDevice(options);
    ASSERT_EQ(Connect(session, Request()), ConnectResult::Connected);

    const std::string log = dir / "log.sbp";
    ASSERT_EQ(BlockDownload(session, DownloadKind::Log, log, &grid), DownloadResult::Complete);
    const Bytes expected = test::ReadFileBytes(dir / "state/log.sbp");
    ASSERT_EQ(expected.size(), 32000u);
    EXPECT_EQ(test::ReadFileBytes(log), expected);
    EXPECT_EQ(grid.RowCounter(), 1000u);
    EXPECT_EQ(session.logByteSum, std::accumulate(expected.begin(), expected.end(), 0u));

    const std::string image = dir / kTrackImageFileName;
    ASSERT_EQ(BlockDownload(session, DownloadKind::Track, image, nullptr), DownloadResult::Complete);
    EXPECT_EQ(test::ReadFileBytes(image), test::ReadFileBytes(dir / "state/track.bin"));
    EXPECT_EQ(test::ReadFileBytes(image).size(), 65536u);
    EXPECT_TRUE(ui.messages.empty());
    Disconnect(session);
}

TEST_F(LogDataTest, FullLogOf65536Points)
{
    EmulatorOptions options;
    options.points = 65536;
    StartDevice(options);
    OpenPort();
    ASSERT_EQ(session.deviceInfo.logPoints, 65536);
    const std::string log = dir / "full.sbp";
    ASSERT_EQ(BlockDownload(session, DownloadKind::Log, log, &grid), DownloadResult::Complete);
    EXPECT_TRUE(test::ReadFileBytes(log) == device->LogBytes());
    EXPECT_EQ(grid.RowCounter(), 65536u);
    EXPECT_EQ(std::count_if(ui.progress.begin(), ui.progress.end(),
                            [](const std::string& l) { return l.rfind("Timeout", 0) == 0; }),
              0);
}

// Every block length the setting accepts (1 to 31 KB) works at any line speed:
// an answer longer than the receive ring that arrives at once must not
// overwrite itself there.
struct BlockSizeCase {
    int blockKb;
    std::uint32_t lineRate;  // bytes per second; 0: as fast as the pseudo-terminal goes
};
void PrintTo(const BlockSizeCase& c, std::ostream* out) { *out << c.blockKb << "KB@" << c.lineRate; }

class LogDataBlockSizes : public LogDataTest, public ::testing::WithParamInterface<BlockSizeCase> {};

TEST_P(LogDataBlockSizes, DownloadEqualsTheLog)
{
    const BlockSizeCase& c = GetParam();
    EmulatorOptions options;
    options.points = 2000;  // two 31 KB blocks and a bit
    options.lineRate = c.lineRate;
    StartDevice(options);
    OpenPort();
    session.logBlockSize = c.blockKb * 1024;
    const std::string log = dir / "log.sbp";
    ASSERT_EQ(BlockDownload(session, DownloadKind::Log, log, &grid), DownloadResult::Complete)
        << ::testing::PrintToString(ui.progress);
    EXPECT_TRUE(test::ReadFileBytes(log) == device->LogBytes());
    const std::uint64_t blocks = (device->LogBytes().size() + session.logBlockSize - 1) / session.logBlockSize;
    EXPECT_EQ(device->FrameCount(msg::kBlockRead), blocks) << "blocks were asked for again";
}

INSTANTIATE_TEST_SUITE_P(Line, LogDataBlockSizes,
                         ::testing::Values(BlockSizeCase{1, 0}, BlockSizeCase{8, 0}, BlockSizeCase{9, 0},
                                           BlockSizeCase{16, 0}, BlockSizeCase{31, 0}, BlockSizeCase{1, 46080},
                                           BlockSizeCase{8, 46080}, BlockSizeCase{9, 46080},
                                           BlockSizeCase{16, 46080}, BlockSizeCase{31, 46080}),
                         [](const ::testing::TestParamInfo<BlockSizeCase>& p) {
                             return std::to_string(p.param.blockKb) + "Kb" +
                                    (p.param.lineRate == 0 ? "Unpaced" : "Paced");
                         });

// A lost answer costs one request more, not a second reading of every later
// block; and the next download on the same connection asks for full blocks.
TEST_F(LogDataTest, LostAnswersCostOneRequestEach)
{
    EmulatorOptions options;
    options.points = 8192;  // 32 blocks of 8 KB
    options.drop = 0.05;
    options.seed = 7;
    StartDevice(options);
    OpenPort();
    const std::uint64_t blocks = 32;
    std::uint64_t dropped = 0;
    for (const char* name : {"first.sbp", "second.sbp"}) {
        SCOPED_TRACE(name);
        const std::uint64_t requestsBefore = device->FrameCount(msg::kBlockRead);
        const std::size_t framesBefore = device->ReceivedFrames().size();
        ASSERT_EQ(BlockDownload(session, DownloadKind::Log, dir / name, &grid), DownloadResult::Complete);
        EXPECT_TRUE(test::ReadFileBytes(dir / name) == device->LogBytes());
        const std::uint64_t droppedNow = device->Faults().answersDropped - dropped;
        dropped += droppedNow;
        EXPECT_EQ(device->FrameCount(msg::kBlockRead) - requestsBefore, blocks + droppedNow);
        const std::vector<ReceivedFrame> frames = device->ReceivedFrames();
        for (std::size_t i = framesBefore; i < frames.size(); ++i) {
            if (frames[i].id != msg::kBlockRead) continue;
            EXPECT_EQ(frames[i].data[4] | frames[i].data[5] << 8, 8192) << "request " << i;
        }
    }
    EXPECT_GT(dropped, 0u) << "the line never lost an answer: the test tests nothing";
}

// Whatever the line does, a download either equals the device's log or says it
// failed. Where answers come late the blocks are 4 KB: a late answer and the
// one behind it then fit the 8320-byte receive ring together even when the
// host reads them in one go (two 8 KB answers do not, and both are lost).
struct FaultCase {
    const char* name;
    double drop = 0, late = 0, wrongLength = 0, corrupt = 0, stray = 0;
    double strayStart = 0, trailerGap = 0, brokenEnd = 0;
    std::uint16_t LinkStats::*counter = nullptr;  // a parser counter the damage must move
    int lateMs = 700;
    std::int64_t vanishAfter = -1;
    int blockKb = 8;
    bool mostlyCompletes = true;  // at least one seed must get the whole log
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class LogDataFaults : public LogDataTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LogDataFaults, DownloadEqualsTheLogOrReportsFailure)
{
    const FaultCase& c = GetParam();
    int complete = 0;
    std::uint64_t faults = 0;
    std::uint64_t counted = 0;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        EmulatorOptions options;
        options.points = 2000;
        options.drop = c.drop;
        options.late = c.late;
        options.lateMs = c.lateMs;
        options.wrongLength = c.wrongLength;
        options.corrupt = c.corrupt;
        options.stray = c.stray;
        options.strayStart = c.strayStart;
        options.trailerGap = c.trailerGap;
        options.brokenEnd = c.brokenEnd;
        options.vanishAfter = c.vanishAfter;
        options.seed = seed;
        if (session.link.activePort != nullptr) CloseSerialPort(session.link.activePort);
        device.reset();
        StartDevice(options);
        OpenPort();
        session.logBlockSize = c.blockKb * 1024;
        ui.Clear();
        const std::string log = dir / ("log" + std::to_string(seed) + ".sbp");
        const DownloadResult result = BlockDownload(session, DownloadKind::Log, log, &grid);
        ASSERT_TRUE(result == DownloadResult::Complete || result == DownloadResult::Failed);
        if (result == DownloadResult::Complete) {
            ++complete;
            EXPECT_TRUE(test::ReadFileBytes(log) == device->LogBytes()) << "a different file reported as done";
            EXPECT_TRUE(ui.messages.empty());
        } else {
            EXPECT_EQ(ui.messages, std::vector<std::string>{"Download failed!"});
            EXPECT_EQ(ui.progress.back(), "Failed to download log data!");
        }
        const FaultCounters f = device->Faults();
        faults += f.answersDropped + f.answersLate + f.wrongLengths + f.bytesCorrupted + f.strayBursts +
                  f.strayStarts + f.trailerGaps + f.brokenEnds + (device->PortPresent() ? 0 : 1);
        if (c.counter != nullptr) counted += session.link.parser.stats.*c.counter;
    }
    EXPECT_GT(faults, 0u) << "the line never misbehaved: the case tests nothing";
    if (c.counter != nullptr) {
        EXPECT_GT(counted, 0u) << "the parser never saw the damage";
    }
    if (c.mostlyCompletes) {
        EXPECT_GT(complete, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Line, LogDataFaults,
    ::testing::Values(FaultCase{.name = "drop5", .drop = 0.05}, FaultCase{.name = "late5", .late = 0.05, .blockKb = 4},
                      FaultCase{.name = "late5By3s", .late = 0.05, .lateMs = 3000, .blockKb = 4},
                      FaultCase{.name = "wrongLength5", .wrongLength = 0.05},
                      FaultCase{.name = "lateAndWrongLength20", .late = 0.2, .wrongLength = 0.2, .blockKb = 4},
                      FaultCase{.name = "corrupt01", .corrupt = 0.001, .mostlyCompletes = false},
                      FaultCase{.name = "vanishMidway", .vanishAfter = 30000, .mostlyCompletes = false},
                      FaultCase{.name = "corrupt0002In1KbBlocks", .corrupt = 0.00002, .blockKb = 1},
                      FaultCase{.name = "strayStart5", .strayStart = 0.05, .counter = &LinkStats::ea0},
                      FaultCase{.name = "trailerGap20", .trailerGap = 0.2, .counter = &LinkStats::skipped},
                      FaultCase{.name = "brokenEnd5", .brokenEnd = 0.05, .counter = &LinkStats::eend},
                      FaultCase{.name = "everything", .drop = 0.05, .late = 0.05, .wrongLength = 0.05,
                                .corrupt = 0.0001, .stray = 0.05, .blockKb = 2, .mostlyCompletes = false}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST_F(LogDataTest, IdentityWritesAndClearingReachTheDevice)
{
    // The usual unit: the capacity named below is the whole memory's.
    EmulatorOptions options = OptionsOfUnit(UsualUnit());
    options.stateDir = dir / "state";
    options.clearMs = 300;
    StartDevice(options);
    ASSERT_EQ(Connect(session, Request()), ConnectResult::Connected);

    std::string serial = "123456789";
    EXPECT_EQ(UpdateSerialNumber(session, serial), IdentityResult::Updated);
    std::string name = "Big Lap";
    EXPECT_EQ(UpdateUsername(session, name), IdentityResult::Updated);
    EXPECT_EQ(device->Identity().serial, 123456789u);
    EXPECT_EQ(device->Identity().username, "BigLap");
    EXPECT_EQ(session.deviceInfo.serialNumber, 123456789);
    EXPECT_EQ(session.deviceInfo.username, "BigLap");

    ui.answers = {true};
    EXPECT_EQ(ClearDeviceLog(session, false), ClearResult::Cleared);
    EXPECT_EQ(session.deviceInfo.logPoints, 0);
    EXPECT_TRUE(device->LogBytes().empty());
    EXPECT_TRUE(test::ReadFileBytes(dir / "state/log.sbp").empty());
    Disconnect(session);

    // A fresh connection sees what the device now holds.
    ui.Clear();
    ASSERT_EQ(Connect(session, Request()), ConnectResult::Connected);
    EXPECT_NE(std::find(ui.progress.begin(), ui.progress.end(),
                        "Log points:0,Max points:65536,Dev sno:123456789,User:BigLap"),
              ui.progress.end());
    Disconnect(session);
}

struct CliRun {
    int status = -1;
    std::string output;
};

CliRun RunCli(const std::string& workDir, const std::string& args)
{
    CliRun run;
    run.output = test::RunShell(test::ShellWord(KR29_CLI_PATH) + " " + args, run.status, workDir);
    return run;
}

TEST_F(LogDataTest, CommandLineDownloadsClearsAndWritesIdentity)
{
    EmulatorOptions options;
    options.stateDir = dir / "state";
    options.points = 3000;
    options.clearMs = 300;
    Emulator& dev = StartDevice(options);
    const std::string work = dir / "work";
    std::filesystem::create_directories(work);
    const std::string port = "--port " + dev.ComName() + " ";

    CliRun run = RunCli(work, port + "download -o log.sbp --block-kb 4");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("(96000/96000)"), std::string::npos) << run.output;
    EXPECT_EQ(test::ReadFileBytes(work + "/log.sbp"), test::ReadFileBytes(dir / "state/log.sbp"));

    run = RunCli(work, port + "--yes download -o log.sbp --first 10");
    ASSERT_EQ(run.status, 0) << run.output;
    const Bytes full = test::ReadFileBytes(dir / "state/log.sbp");
    EXPECT_EQ(test::ReadFileBytes(work + "/log.sbp"), Bytes(full.begin(), full.begin() + 300 * 32));

    run = RunCli(work, port + "track-download");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test::ReadFileBytes(work + "/" + kTrackImageFileName), test::ReadFileBytes(dir / "state/track.bin"));

    EXPECT_EQ(RunCli(work, port + "set-serial 1234567890").status, 2);
    EXPECT_EQ(RunCli(work, port + "set-username ''").status, 2);
    EXPECT_EQ(RunCli(work, port + "download --block-kb 32").status, 2);
    run = RunCli(work, port + "set-serial 42");
    EXPECT_EQ(run.status, 0) << run.output;
    run = RunCli(work, port + "set-username 'Big Lap'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(dev.Identity().serial, 42u);
    EXPECT_EQ(dev.Identity().username, "BigLap");

    run = RunCli(work, port + "--yes clear --quick");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(dev.LogBytes().empty());
    run = RunCli(work, port + "download -o empty.sbp");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("No log data!"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kr29
