// SPDX-License-Identifier: GPL-3.0-or-later
// BlockDownload against a device on a pseudo-terminal whose answers each test
// scripts: request sequences, retries, wrong lengths, late and damaged answers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "device/connection.h"
#include "device/log_clear.h"
#include "integration/sim_host.h"
#include "support/recording_frontend.h"
#include "transfer/block_download.h"
#include "unit/scripted_device.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using test::ScriptedDevice;
using Reply = ScriptedDevice::Reply;

struct Read {
    std::uint32_t address;
    std::uint16_t length;
    bool operator==(const Read&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Read& r)
{
    return out << std::hex << r.address << '+' << std::dec << r.length;
}

Bytes RandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Read ReadOf(const Bytes& payload)
{
    return {ReadLe32(payload.data() + 1), ReadLe16(payload.data() + 5)};
}

bool Contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class BlockDownloadTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kLogBytes = 65536;

    // The device's memories: the track below 0x10000, the log from there.
    Bytes track = RandomBytes(kTrackMemoryBytes, 1);
    Bytes log = RandomBytes(kLogBytes, 2);

    void TearDown() override { CloseSerialPort(session.link.activePort); }

    Bytes Memory(Read r) const
    {
        Bytes bytes(r.length);
        for (std::uint32_t i = 0; i < r.length; ++i) {
            const std::uint32_t a = r.address + i;
            bytes[i] = a < kLogStartAddress ? track[a] : log[a - kLogStartAddress];
        }
        return bytes;
    }
    Bytes Answer(Read r) const { return ScriptedDevice::Frame(0x84, Memory(r)); }

    // The device answers each block read through script (payload, index among block reads).
    void Start(std::function<std::vector<Reply>(Read, int)> script)
    {
        device = std::make_unique<ScriptedDevice>([this, script, reads = 0](const Bytes& payload, int) mutable {
            if (payload[0] != msg::kBlockRead) return std::vector<Reply>{};
            return script(ReadOf(payload), reads++);
        });
        session.link.activePort =
            OpenSerialPort(device->path(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
        ASSERT_NE(session.link.activePort, nullptr);
    }
    void StartAnswering()
    {
        Start([this](Read r, int) { return std::vector<Reply>{{0, Answer(r)}}; });
    }

    std::vector<Read> Reads() const
    {
        std::vector<Read> reads;
        for (const Bytes& p : device->Requests()) {
            if (p[0] == msg::kBlockRead) reads.push_back(ReadOf(p));
        }
        return reads;
    }

    DownloadResult DownloadLog(std::int32_t points, const std::string& name = "log.sbp")
    {
        session.deviceInfo.logPoints = points;
        return BlockDownload(session, DownloadKind::Log, dir / name, &grid);
    }

    test::TempDir dir;
    RecordingFrontend ui;
    Session session{ui};
    LogGrid grid;
    std::unique_ptr<ScriptedDevice> device;
};

TEST_F(BlockDownloadTest, RequestSequencesFilesAndLines)
{
    StartAnswering();
    struct Case {
        const char* name;
        DownloadKind kind;
        std::int32_t points;
        std::uint32_t percent;  // 0: the whole log
        std::vector<Read> reads;
    };
    std::vector<Read> trackReads;
    for (std::uint32_t a = 0; a < 0x10000; a += 0x1000) trackReads.push_back({a, 4096});
    const Case cases[] = {
        {"300 points", DownloadKind::Log, 300, 0, {{0x10000, 8192}, {0x12000, 1408}}},
        {"512 points", DownloadKind::Log, 512, 0, {{0x10000, 8192}, {0x12000, 8192}}},
        {"first 10 percent of 1234 points", DownloadKind::Log, 1234, 10, {{0x10000, 3936}}},
        {"track memory", DownloadKind::Track, 0, 0, trackReads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        const std::uint32_t sumBefore = session.logByteSum;
        const std::size_t readsBefore = Reads().size();
        const std::string file = dir / c.name;
        session.deviceInfo.logPoints = c.points;
        DownloadResult result;
        if (c.kind == DownloadKind::Track) {
            result = BlockDownload(session, DownloadKind::Track, file, &grid);
        } else if (c.percent != 0) {
            result = DownloadFirstPercent(session, file, &grid, c.percent);
        } else {
            result = BlockDownload(session, DownloadKind::Log, file, &grid);
        }
        ASSERT_EQ(result, DownloadResult::Complete);
        const std::vector<Read> reads = Reads();
        EXPECT_EQ(std::vector<Read>(reads.begin() + static_cast<std::ptrdiff_t>(readsBefore), reads.end()), c.reads);

        std::uint32_t total = 0;
        for (const Read& r : c.reads) total += r.length;
        Bytes expected;
        for (const Read& r : c.reads) {
            const Bytes part = Memory(r);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(ReadFile(file), expected);

        Lines lines = {".........", "Start downloading(" + std::to_string(total) + " bytes)..."};
        std::uint32_t stored = 0;
        for (const Read& r : c.reads) {
            stored += r.length;
            lines.push_back("(" + std::to_string(stored) + "/" + std::to_string(total) + ")");
        }
        lines.push_back("===Summary===");
        ASSERT_EQ(ui.progress.size(), lines.size() + 1);
        EXPECT_EQ(Lines(ui.progress.begin(), ui.progress.end() - 1), lines);
        const std::string& figures = ui.progress.back();
        EXPECT_EQ(figures.rfind(std::to_string(total / 1000) + "KB,", 0), 0u) << figures;
        EXPECT_NE(figures.find(",rty0,Ecks=0,Ea0=0,Elen=0 cum="), std::string::npos) << figures;
        EXPECT_EQ(ui.summary, Lines(ui.progress.end() - 2, ui.progress.end()));
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(ui.uart.progress, static_cast<long>(total));
        EXPECT_EQ(ui.uart.maximum, static_cast<long>(total));
        EXPECT_EQ(session.link.uartGauge.tag, 1);
        EXPECT_EQ(ui.cursor, Cursor::Arrow);

        if (c.kind == DownloadKind::Log) {
            EXPECT_EQ(session.deviceInfo.logPoints, c.points);  // put back after "first N"
            EXPECT_EQ(grid.RowCounter(), total / 32);
            EXPECT_EQ(grid.RowCount(), total / 32 + 1);
            EXPECT_EQ(session.logByteSum, std::accumulate(expected.begin(), expected.end(), 0u));
        } else {
            // The track memory leaves the cum of the last log download as it was.
            EXPECT_EQ(session.logByteSum, sumBefore);
        }
        char cum[16];
        std::snprintf(cum, sizeof cum, "cum=%08xh", session.logByteSum);
        EXPECT_NE(figures.find(cum), std::string::npos) << figures;
    }
}

TEST_F(BlockDownloadTest, NoLogDataSendsNothing)
{
    StartAnswering();
    EXPECT_EQ(DownloadLog(0), DownloadResult::NoLogData);
    session.deviceInfo.logPoints = 5;
    EXPECT_EQ(DownloadFirstPercent(session, dir / "few.sbp", &grid, 10), DownloadResult::NoLogData);
    EXPECT_EQ(session.deviceInfo.logPoints, 5);
    EXPECT_EQ(ui.messages, (Lines{"No log data!", "No log data!"}));
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_TRUE(Reads().empty());
}

TEST_F(BlockDownloadTest, RefusalsBeforeTheTransfer)
{
    EXPECT_EQ(DownloadLog(300), DownloadResult::NoPort);
    EXPECT_EQ(ui.messages, Lines{"Com Port Error!"});

    StartAnswering();
    ui.Clear();
    const std::string existing = dir / "existing.sbp";
    std::ofstream(existing) << "keep";
    EXPECT_EQ(DownloadLog(300, "existing.sbp"), DownloadResult::Declined);
    EXPECT_EQ(ui.questions, Lines{existing + " exists!\r\nOverwrite?"});
    EXPECT_EQ(ReadFile(existing), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(Reads().empty());

    ui.answers = {true};
    EXPECT_EQ(DownloadLog(300, "existing.sbp"), DownloadResult::Complete);
    EXPECT_EQ(ReadFile(existing).size(), 9600u);

    ui.Clear();
    EXPECT_EQ(DownloadLog(300, "missing/log.sbp"), DownloadResult::CreateFailed);
    EXPECT_EQ(ui.messages, Lines{"Create file " + dir / "missing/log.sbp" + " failed!"});

    ui.Clear();
    OperationLock other(session);
    EXPECT_EQ(DownloadLog(300, "busy.sbp"), DownloadResult::Refused);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "busy.sbp"));
}

// One lost answer costs one request: the resent one is answered, and from then
// on a late copy of the lost one would be known by its bytes, so no later block
// is read twice or shortened, in this transfer or the next.
TEST_F(BlockDownloadTest, OneLostAnswerIsAskedForAgainAndCounted)
{
    Start([this](Read r, int index) {
        if (index == 0) return std::vector<Reply>{};
        return std::vector<Reply>{{0, Answer(r)}};
    });
    ASSERT_EQ(DownloadLog(1000), DownloadResult::Complete);
    EXPECT_EQ(ReadFile(dir / "log.sbp"), Memory({kLogStartAddress, 32000}));
    EXPECT_TRUE(Contains(ui.progress, "Timeout:No ack,retry..0"));
    EXPECT_NE(ui.summary.back().find(",rty1,"), std::string::npos) << ui.summary.back();
    const std::vector<Read> expected = {{0x10000, 8192}, {0x10000, 8192}, {0x12000, 8192},
                                        {0x14000, 8192}, {0x16000, 7424}};
    EXPECT_EQ(Reads(), expected);

    ASSERT_EQ(DownloadLog(1000, "again.sbp"), DownloadResult::Complete);
    const std::vector<Read> all = Reads();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(std::vector<Read>(all.begin() + 5, all.end()), std::vector<Read>(expected.begin() + 1, expected.end()));
}

// Opening the port flushes the line: reads a failed transfer left unanswered
// are forgotten when the connection is made again, and take no length away.
TEST_F(BlockDownloadTest, ReconnectingForgetsReadsTheLineCanNoLongerAnswer)
{
    // 300 log points, capacity and serial number 0, user "A".
    const Bytes status = {0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0};
    std::atomic<bool> connected{false};
    device = std::make_unique<ScriptedDevice>([&, this](const Bytes& p, int) {
        const auto answer = [](const Bytes& frame) { return std::vector<Reply>{{0, frame}}; };
        switch (p[0]) {
        case msg::kMtnMode: return answer(ScriptedDevice::Frame(msg::kAck));
        case msg::kSync: connected = true; return answer(ScriptedDevice::Frame(msg::kAck));
        case msg::kQuerySet:
            if (p[1] == msg::kSubVersion) return answer(ScriptedDevice::Frame(0x86, {'V', 0}));
            return answer(ScriptedDevice::Frame(0x85, status));
        case msg::kBlockRead:
            // Before the connection the second block is never answered.
            if (!connected && ReadOf(p).address == 0x12000) return std::vector<Reply>{};
            return answer(Answer(ReadOf(p)));
        default: return std::vector<Reply>{};
        }
    });
    session.link.activePort =
        OpenSerialPort(device->path(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
    ASSERT_NE(session.link.activePort, nullptr);
    ASSERT_EQ(DownloadLog(1000), DownloadResult::Failed);
    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;

    ConnectRequest request;
    request.devicePath = device->path();
    ASSERT_EQ(Connect(session, request), ConnectResult::Connected);
    const std::size_t before = Reads().size();
    ASSERT_EQ(DownloadLog(300, "again.sbp"), DownloadResult::Complete);
    const std::vector<Read> all = Reads();
    ASSERT_GE(all.size(), before);
    EXPECT_EQ(std::vector<Read>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<Read>{{0x10000, 8192}, {0x12000, 1408}}));
    Disconnect(session);
}

// The quick clear completes with 0x84, the id of a block's answer: a late copy
// of an answered block read that arrives while it waits is not its completion.
TEST_F(BlockDownloadTest, LateBlockAnswerIsNotTakenForTheQuickClearsCompletion)
{
    device = std::make_unique<ScriptedDevice>([this, reads = 0](const Bytes& p, int) mutable {
        if (p[0] == msg::kQuerySet) return std::vector<Reply>{{0, ScriptedDevice::Frame(msg::kAck)}};
        if (p[0] != msg::kBlockRead) return std::vector<Reply>{};
        // The first answer comes long after the host has asked again.
        return std::vector<Reply>{{reads++ == 0 ? 2000 : 0, Answer(ReadOf(p))}};
    });
    session.link.activePort =
        OpenSerialPort(device->path(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
    ASSERT_NE(session.link.activePort, nullptr);
    ASSERT_EQ(DownloadLog(128), DownloadResult::Complete);
    ASSERT_EQ(session.outstandingBlockReads.size(), 1u);

    ui.answers = {true};
    // About six seconds of polls, so the late answer comes well within them.
    EXPECT_EQ(ClearDeviceLog(session, true, ClearTiming{10, 60}), ClearResult::NotCompleted);
    EXPECT_FALSE(Contains(ui.progress, "Log data cleared successfully"));
    EXPECT_EQ(session.deviceInfo.logPoints, 128);
    EXPECT_TRUE(session.outstandingBlockReads.empty()) << "the late answer was not recognised";
}

TEST_F(BlockDownloadTest, TwoLostAnswersForOneBlockEndTheTransfer)
{
    // The second block of each memory is never answered.
    Start([this](Read r, int) {
        if (r.address == 0x12000 || r.address == 0x1000) return std::vector<Reply>{};
        return std::vector<Reply>{{0, Answer(r)}};
    });
    struct Case {
        DownloadKind kind;
        Read stored;
        const char* line;
        const char* message;
    } cases[] = {
        {DownloadKind::Log, {kLogStartAddress, 8192}, "Failed to download log data!", "Download failed!"},
        {DownloadKind::Track, {0, 4096}, "Failed to download TRK data!", "KR29 TRK Download failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ui.Clear();
        session.deviceInfo.logPoints = 300;
        // A good file of that name from before, replaced only by a complete transfer.
        const std::string file = dir / c.line;
        std::ofstream(file) << "the good old file";
        ui.answers = {true};
        EXPECT_EQ(BlockDownload(session, c.kind, file, &grid), DownloadResult::Failed);
        EXPECT_EQ(ui.messages, Lines{c.message});
        ASSERT_GE(ui.progress.size(), 5u);
        const Lines tail(ui.progress.end() - 5, ui.progress.end());
        EXPECT_EQ(tail[0], "Timeout:No ack,retry..0");
        EXPECT_EQ(tail[1], "Timeout:No ack,retry..0");
        EXPECT_EQ(tail[2], "===Summary===");
        EXPECT_EQ(tail[3].rfind(std::to_string(c.stored.length / 1000) + "KB,", 0), 0u) << tail[3];
        EXPECT_NE(tail[3].find(",rty2,"), std::string::npos) << tail[3];
        EXPECT_EQ(tail[4], c.line);
        // The blocks stored before the failure stay in the grid; the file is as
        // it was, with nothing left beside it.
        EXPECT_EQ(ReadFile(file), (Bytes{'t', 'h', 'e', ' ', 'g', 'o', 'o', 'd', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'}));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        EXPECT_EQ(session.link.uartGauge.tag, 1);
    }
    EXPECT_EQ(grid.RowCount(), 301u);
    EXPECT_EQ(grid.RowCounter(), 256u);
}

TEST_F(BlockDownloadTest, FrameOfAnotherIdDoesNotEndTheWaitButIsCounted)
{
    Start([this](Read r, int index) {
        if (index == 0) return std::vector<Reply>{{0, ScriptedDevice::Frame(msg::kAck)}};
        return std::vector<Reply>{{0, Answer(r)}};
    });
    ASSERT_EQ(DownloadLog(300), DownloadResult::Complete);
    EXPECT_TRUE(Contains(ui.progress, "Timeout:No ack,retry..1"));
    EXPECT_EQ(ReadFile(dir / "log.sbp"), Memory({kLogStartAddress, 9600}));
}

TEST_F(BlockDownloadTest, WrongLengthIsAskedForAgainWithoutARetry)
{
    Start([this](Read r, int index) {
        if (index == 0) return std::vector<Reply>{{0, Answer({r.address, static_cast<std::uint16_t>(r.length - 32)})}};
        return std::vector<Reply>{{0, Answer(r)}};
    });
    ASSERT_EQ(DownloadLog(300), DownloadResult::Complete);
    EXPECT_EQ(ReadFile(dir / "log.sbp"), Memory({kLogStartAddress, 9600}));
    EXPECT_NE(ui.summary.back().find(",rty0,"), std::string::npos) << ui.summary.back();
    EXPECT_FALSE(Contains(ui.progress, "Timeout:No ack,retry..0"));
    const std::vector<Read> reads = Reads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[1], (Read{0x10000, 8192}));
}

TEST_F(BlockDownloadTest, EndlessWrongLengthsGiveUpOnTheBlock)
{
    Start([this](Read r, int) { return std::vector<Reply>{{0, Answer({r.address, static_cast<std::uint16_t>(r.length + 1)})}}; });
    EXPECT_EQ(DownloadLog(300), DownloadResult::Failed);
    EXPECT_EQ(Reads().size(), static_cast<std::size_t>(kMaxUnusableAnswers + 1));
    EXPECT_TRUE(Contains(ui.progress, "No usable answer for the block at 010000h"));
    EXPECT_EQ(ui.progress.back(), "Failed to download log data!");
    EXPECT_FALSE(std::filesystem::exists(dir / "log.sbp"));
}

// The answer to the first request comes after its wait ran out, while the next
// block is being read. Taken as that block's answer it would put the first
// block into the file twice. (Blocks of 4 KB: a late answer and the one behind
// it then fit the receive ring together, however late the host reads them.)
// The late copy goes out together with the next block's answer, right after
// that block's request: its place on the line is fixed by order, not by a
// delay that a loaded machine could stretch past the block's wait.
TEST_F(BlockDownloadTest, LateAnswerIsNotTakenForTheNextBlock)
{
    Start([this](Read r, int index) {
        if (index == 0) return std::vector<Reply>{};
        if (index == 2) {
            Bytes both = Answer({kLogStartAddress, 4096});
            const Bytes next = Answer(r);
            both.insert(both.end(), next.begin(), next.end());
            return std::vector<Reply>{{0, both}};
        }
        return std::vector<Reply>{{0, Answer(r)}};
    });
    session.logBlockSize = 4096;
    ASSERT_EQ(DownloadLog(600), DownloadResult::Complete) << ::testing::PrintToString(ui.progress);
    EXPECT_EQ(ReadFile(dir / "log.sbp"), Memory({kLogStartAddress, 19200}));
    const std::vector<Read> reads = Reads();
    ASSERT_GE(reads.size(), 3u);
    // The resent request was answered first: the late copy is then known by its
    // bytes, and the next block keeps the full length.
    EXPECT_EQ(reads[2], (Read{0x11000, 4096}));
    EXPECT_TRUE(session.outstandingBlockReads.empty());
    EXPECT_EQ(session.logByteSum, std::accumulate(log.begin(), log.begin() + 19200, 0u));
}

TEST_F(BlockDownloadTest, LateAnswerOfAnEarlierTransferIsRecognisedByTheNextOne)
{
    Start([this](Read r, int index) { return std::vector<Reply>{{index == 0 ? 900 : 100, Answer(r)}}; });
    session.logBlockSize = 4096;
    ASSERT_EQ(DownloadLog(300), DownloadResult::Complete);
    EXPECT_EQ(ReadFile(dir / "log.sbp"), Memory({kLogStartAddress, 9600}));
    // The track memory comes in blocks of 4096, the length of the late log block.
    ASSERT_EQ(BlockDownload(session, DownloadKind::Track, dir / "track.bin", nullptr), DownloadResult::Complete);
    EXPECT_EQ(ReadFile(dir / "track.bin"), track);
}

// A damaged frame can pass the 15-bit checksum. Once the line shows damage,
// what was stored before is read again, and a block that reads differently
// twice in a row replaces the copy in the file and the grid.
TEST_F(BlockDownloadTest, DamageOnTheLineMakesStoredBlocksBeCheckedAndCorrected)
{
    Start([this](Read r, int index) {
        Bytes frame = Answer(r);
        if (index == 0) {
            // Two bytes changed so that the sum stays: the checksum cannot see it.
            frame[5 + 100] = static_cast<std::uint8_t>(frame[5 + 100] + 1);
            frame[5 + 200] = static_cast<std::uint8_t>(frame[5 + 200] - 1);
        }
        if (index == 1) frame[frame.size() - 4] ^= 0x01;  // a checksum byte: rejected
        return std::vector<Reply>{{0, frame}};
    });
    ASSERT_EQ(DownloadLog(600), DownloadResult::Complete);
    const Bytes expected = Memory({kLogStartAddress, 19200});
    EXPECT_EQ(ReadFile(dir / "log.sbp"), expected);
    // The second block's resent request was answered, so a late copy of the
    // damaged one would be known by its bytes: the first is read again whole.
    EXPECT_TRUE(Contains(ui.progress, "Read again differently: corrected 8192 bytes at 010000h"))
        << ::testing::PrintToString(ui.progress);
    EXPECT_TRUE(std::any_of(ui.progress.begin(), ui.progress.end(), [](const std::string& l) {
        return l.rfind("Damaged frames seen: checking the first ", 0) == 0;
    }));
    const std::uint32_t sum = std::accumulate(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(grid.LogByteSum(), sum);
    EXPECT_EQ(session.logByteSum, sum);
    EXPECT_EQ(grid.Cell(4, 6), LogGridCellText(DecodeSbpRecord(expected.data() + 3 * 32), 4, 6));
}

TEST(BlockDownloadRules, SummaryArithmetic)
{
    struct Case {
        std::uint32_t bytes;
        std::int64_t ms;
        std::uint8_t retries;
        LinkStats stats;
        std::uint32_t cum;
        const char* text;
    } cases[] = {
        {9600, 1234, 1, {2, 3, 4, 0}, 0xb00e3,
         "===Summary===\r\n9KB,1.2sec,7.7KBPS,rty1,Ecks=2,Ea0=3,Elen=4 cum=000b00e3h\r\n"},
        // 0 ms divides by 1.
        {2097152, 0, 0, {}, 0x0966fd8e, "===Summary===\r\n2097KB,0.0sec,2097152.0KBPS,rty0,Ecks=0,Ea0=0,Elen=0 cum=0966fd8eh\r\n"},
        {2097152, 45882, 255, {}, 0xFFFFFFFF,
         "===Summary===\r\n2097KB,45.8sec,45.7KBPS,rty255,Ecks=0,Ea0=0,Elen=0 cum=ffffffffh\r\n"},
        {0, 999, 2, {}, 0, "===Summary===\r\n0KB,0.9sec,0.0KBPS,rty2,Ecks=0,Ea0=0,Elen=0 cum=00000000h\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DownloadSummary(c.bytes, c.ms, c.retries, c.stats, c.cum), c.text);
    }
}

TEST(BlockDownloadRules, WaitCountsFirstPercentAndRequestData)
{
    EXPECT_EQ(LogWaitCount(8192), 500);
    EXPECT_EQ(LogWaitCount(4096), 250);
    EXPECT_EQ(LogWaitCount(31744), 1750);
    EXPECT_EQ(LogWaitCount(1024), 250);  // not 0: a wait of a millisecond would fail every block

    EXPECT_EQ(FirstPercentPoints(1234, 10), 123u);
    EXPECT_EQ(FirstPercentPoints(5, 10), 0u);
    EXPECT_EQ(FirstPercentPoints(65536, 100), 65536u);
    EXPECT_EQ(FirstPercentPoints(0xFFFFFFFFu, 100), 42949671u);  // unsigned 32-bit, as the device's count is

    EXPECT_EQ(BlockReadRequestData(0x12000, 1408), (std::array<std::uint8_t, 6>{0x00, 0x20, 0x01, 0x00, 0x80, 0x05}));
}

}  // namespace
}  // namespace kr29
