// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator in-process, driven over its COMn link by a plain host side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "emulator.h"
#include "sim_host.h"

namespace kr29 {
namespace {

using test::Bytes;
using test::HostPort;
using test::TempDir;

std::string ReadLink(const std::string& path)
{
    char target[256];
    // readlink writes no terminating zero, so the string is built from the returned length, 255
    // bytes at most; a failed read gives an empty string.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool Exists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

Bytes U32(std::uint32_t v)
{
    // Little-endian: U32(4096) is 00 10 00 00.
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const std::string& s)
{
    Bytes b(s.begin(), s.end());
    // The device's text fields end in a zero byte; Text("") is that byte alone.
    b.push_back(0);
    return b;
}

class SimEmulator : public ::testing::Test {
protected:
    // The usual unit, whose identity and capacity these tests name.
    EmulatorOptions Options() const
    {
        // Tests change single fields of these before starting.
        EmulatorOptions o = OptionsOfUnit(UsualUnit());
        o.portDir = dir / "ports";
        return o;
    }

    TempDir dir;
};

TEST_F(SimEmulator, LinksAsLowestFreeComAndRemovesTheLinkOnStop)
{
    Emulator first(Options());
    ASSERT_TRUE(first.Start()) << first.LastError();
    // The first emulator in an empty directory takes COM3.
    EXPECT_EQ(first.ComName(), "COM3");
    EXPECT_EQ(first.LinkPath(), dir / "ports/COM3");
    // The link is a symlink to the emulator's pseudo-terminal device.
    EXPECT_EQ(ReadLink(first.LinkPath()), first.DevicePath());
    EXPECT_EQ(first.PortGeneration(), 1);

    Emulator second(Options());
    ASSERT_TRUE(second.Start()) << second.LastError();
    EXPECT_EQ(second.ComName(), "COM4");

    EmulatorOptions wantsThree = Options();
    wantsThree.com = 3;
    // Asking for a number already in use fails with an error that names it.
    Emulator third(wantsThree);
    EXPECT_FALSE(third.Start());
    EXPECT_NE(third.LastError().find("COM3 is taken"), std::string::npos) << third.LastError();

    // A link left behind by an emulator that died does not block its number.
    ASSERT_EQ(::symlink("/dev/pts/987654", (dir / "ports/COM9").c_str()), 0);
    EmulatorOptions wantsNine = Options();
    wantsNine.com = 9;
    Emulator fourth(wantsNine);
    ASSERT_TRUE(fourth.Start()) << fourth.LastError();
    // The stale link was replaced by one to the new device.
    EXPECT_EQ(ReadLink(dir / "ports/COM9"), fourth.DevicePath());

    first.Stop();
    // Stop removes only its own link.
    EXPECT_FALSE(Exists(dir / "ports/COM3"));
    EXPECT_FALSE(first.PortPresent());
    EXPECT_TRUE(Exists(dir / "ports/COM4"));
    second.Stop();
    second.Stop();  // twice is harmless
    EXPECT_FALSE(Exists(dir / "ports/COM4"));
}

TEST_F(SimEmulator, AnswersTheConnectionRequests)
{
    EmulatorOptions o = Options();
    o.serial = 987654321;
    o.username = "Bob";
    o.version = "V2.1B1234X";
    o.points = 10;
    o.capacity = 4096;
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    HostPort host(device.LinkPath());
    ASSERT_TRUE(host.IsOpen());

    struct Case {
        const char* name;
        std::uint8_t id;
        Bytes data;
        std::optional<Bytes> answer;
    };
    // Sub-command 5 asks for status and 6 for the version. Each answer's first byte is the
    // sub-command with its top bit set: 0x85 and 0x86.
    const Case cases[] = {
        {"MTN mode is acknowledged", 0x1F, {}, Bytes{0x02}},
        {"sync is acknowledged", 0x01, {}, Bytes{0x02}},
        {"version text ends with a zero byte", 0x05, {6}, Cat({{0x86}, Text("V2.1B1234X")})},
        {"status: points, capacity, serial, username",
         0x05,
         {5},
         Cat({{0x85}, U32(10), U32(4096), U32(987654321), Text("Bob")})},
        {"leaving MTN mode is not answered", 0x0E, {}, std::nullopt},
        {"an unknown request is not answered", 0x33, {}, std::nullopt},
        {"0x05 without a sub-command is not answered", 0x05, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Send(c.id, c.data);
        // Expected silences wait only 300 ms; answers wait up to 2 s.
        EXPECT_EQ(host.ReadFrame(c.answer ? 2000 : 300), c.answer);
    }

    const std::vector<ReceivedFrame> frames = device.ReceivedFrames();
    // Every request is recorded, answered or not, in the order sent.
    ASSERT_EQ(frames.size(), std::size(cases));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, cases[i].id);
        EXPECT_EQ(frames[i].data, cases[i].data);
    }
    // 0x0E left the MTN mode that 0x1F entered.
    EXPECT_FALSE(device.MtnMode());
    EXPECT_EQ(device.Identity().serial, 987654321u);
}

TEST_F(SimEmulator, KeepsAnsweringWhileTheHostOpensAndClosesThePort)
{
    Emulator device(Options());
    ASSERT_TRUE(device.Start()) << device.LastError();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Each round opens a new host port and closes it at the end of the loop body.
        HostPort host(device.LinkPath());
        ASSERT_TRUE(host.IsOpen());
        host.Send(0x01);
        EXPECT_EQ(host.ReadFrame(2000), Bytes{0x02});
    }
    EXPECT_EQ(device.FrameCount(0x01), 20u);
}

TEST_F(SimEmulator, RestartDropsThePortAndBringsItBackUnderTheSameNameInTheBootLoader)
{
    EmulatorOptions o = Options();
    o.restartMs = 800;
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    const std::string link = device.LinkPath();
    {
        HostPort host(link);
        host.Send(0x1F);
        ASSERT_EQ(host.ReadFrame(2000), Bytes{0x02});
        // 0x14 restarts the device, sent after entering MTN mode with 0x1F.
        host.Send(0x14);
        EXPECT_EQ(host.ReadFrame(2000), Bytes{0x02});  // the ack gets out before the port goes
        // The host sees the port fail once the device drops it; the link is then gone and cannot
        // be opened.
        EXPECT_TRUE(host.WaitForFailure(2000));
        EXPECT_FALSE(Exists(link));
        EXPECT_FALSE(HostPort(link).IsOpen());
    }
    // After the 800 ms restart the port comes back as generation 2 under the same link name,
    // pointing at the new device path.
    ASSERT_TRUE(device.WaitForPortGeneration(2, 3000));
    EXPECT_EQ(device.LinkPath(), link);
    EXPECT_EQ(ReadLink(link), device.DevicePath());
    EXPECT_FALSE(device.MtnMode());

    HostPort again(link);
    ASSERT_TRUE(again.IsOpen());
    again.Send(0x01);
    EXPECT_FALSE(again.ReadFrame(500));  // no KRLink here
    again.SendBytes({'a'});
    const Bytes menu = again.ReadUntilQuiet(500);
    EXPECT_NE(std::string(menu.begin(), menu.end()).find("KR29 boot loader"), std::string::npos);
}

TEST_F(SimEmulator, DroppedAndMisheardRequestsGoUnanswered)
{
    struct Case {
        const char* name;
        double drop;
        double corruptRx;
        std::uint64_t recorded;  // syncs the device recognised
    };
    const Case cases[] = {
        {"--drop 1 loses the answer", 1.0, 0.0, 1},
        {"--corrupt-rx 1 garbles the request", 0.0, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions o = Options();
        o.drop = c.drop;
        o.corruptRx = c.corruptRx;
        Emulator device(o);
        ASSERT_TRUE(device.Start()) << device.LastError();
        HostPort host(device.LinkPath());
        host.Send(0x01);
        // In both cases no answer arrives.
        EXPECT_EQ(host.ReadFrame(300), std::nullopt);
        EXPECT_EQ(device.FrameCount(0x01), c.recorded);
        EXPECT_EQ(device.Faults().answersDropped, c.recorded);
        // 9 is the length of the sync request, every byte of which was garbled.
        EXPECT_EQ(device.Faults().bytesCorruptedRx, c.corruptRx > 0 ? 9u : 0u);
    }
}

TEST_F(SimEmulator, StrayBytesComeBeforeAnIntactAnswer)
{
    EmulatorOptions o = Options();
    // stray 1.0 puts a burst before every answer.
    o.stray = 1.0;
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    HostPort host(device.LinkPath());
    for (int i = 0; i < 5; ++i) {
        host.Send(0x01);
        const Bytes raw = host.ReadUntilQuiet(150);
        ASSERT_GE(raw.size(), 10u);
        ASSERT_LE(raw.size(), 13u);
        // The answer is the last 9 bytes, with 1 to 4 stray bytes before it.
        const std::size_t stray = raw.size() - 9;
        EXPECT_EQ(Bytes(raw.begin() + static_cast<std::ptrdiff_t>(stray), raw.end()),
                  (Bytes{0xA0, 0xA2, 0x01, 0x00, 0x02, 0x02, 0x00, 0xB0, 0xB3}));
        // No stray byte is 0xA0, so none can be taken for the start of a frame.
        for (std::size_t k = 0; k < stray; ++k) EXPECT_NE(raw[k], 0xA0);
    }
    EXPECT_EQ(device.Faults().strayBursts, 5u);
}

TEST_F(SimEmulator, ABareUnitHasNoIdentityAndItsMemoryIsFull)
{
    EmulatorOptions o = OptionsOfUnit(BareUnit());
    o.portDir = dir / "ports";
    o.points = 10;
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    HostPort host(device.LinkPath());
    ASSERT_TRUE(host.IsOpen());
    host.Send(0x05, Bytes{5});
    // 10 points of 32 bytes in a memory of 320 bytes, serial number 0, no user name.
    EXPECT_EQ(host.ReadFrame(2000), Cat({{0x85}, U32(10), U32(320), U32(0), Text("")}));
}

TEST_F(SimEmulator, CorruptionMovesTheHostCountersAndRepeatsWithTheSeed)
{
    // Same seed, same traffic: the same bytes on the wire, noise included.
    auto run = [&](std::uint32_t seed, LinkStats& stats, int& intact) {
        EmulatorOptions o = Options();
        o.corrupt = 0.03;
        o.stray = 0.3;
        o.seed = seed;
        Emulator device(o);
        EXPECT_TRUE(device.Start()) << device.LastError();
        HostPort host(device.LinkPath());
        // What every intact status answer must carry for the usual unit.
        const Bytes expected = Cat({{0x85}, U32(1000), U32(2097152), U32(12345), Text("Anna")});
        Bytes requests;
        for (int i = 0; i < 40; ++i) {
            // 40 status requests go out in one write, and the answers are read until 300 ms of
            // quiet.
            const Bytes f = BuildFrame(0x05, Bytes{5}.data(), 1);
            requests.insert(requests.end(), f.begin(), f.end());
        }
        host.SendBytes(requests);
        const Bytes wire = host.ReadUntilQuiet(300);
        intact = 0;
        for (std::uint8_t b : wire) {
            // Feed returns true when a frame completes and passes its checks; its whole payload is
            // then compared.
            if (host.parser.Feed(b)) {
                // A frame that passes the checks carries the true values.
                EXPECT_EQ(
                    Bytes(host.parser.replyBuffer.begin(), host.parser.replyBuffer.begin() + host.parser.replyLength),
                    expected);
                ++intact;
            }
        }
        EXPECT_GT(device.Faults().bytesCorrupted, 0u);
        stats = host.parser.stats;
        return wire;
    };
    LinkStats stats;
    LinkStats again;
    int intact = 0;
    int intactAgain = 0;
    const Bytes wire = run(7, stats, intact);
    // Same seed, same bytes on the wire.
    EXPECT_EQ(run(7, again, intactAgain), wire);
    // Some answers were spoiled and some got through.
    EXPECT_LT(intact, 40);
    EXPECT_GT(intact, 0);
    // At least one of the parser's three error counters moved.
    EXPECT_GT(stats.ecks + stats.ea0 + stats.elen, 0);
}

TEST_F(SimEmulator, DelayedAndLateAnswersArriveAfterTheirTime)
{
    struct Case {
        const char* name;
        int delayMs;
        double late;
        int lateMs;
    };
    const Case cases[] = {
        {"--delay-ms 400", 400, 0.0, 3000},
        {"--late 1 --late-ms 500", 0, 1.0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions o = Options();
        o.delayMs = c.delayMs;
        o.late = c.late;
        o.lateMs = c.lateMs;
        Emulator device(o);
        ASSERT_TRUE(device.Start()) << device.LastError();
        HostPort host(device.LinkPath());
        host.Send(0x01);
        // Nothing within 250 ms, then the answer within 3 s.
        EXPECT_EQ(host.ReadFrame(250), std::nullopt);
        EXPECT_EQ(host.ReadFrame(3000), Bytes{0x02});
    }
}

TEST_F(SimEmulator, VanishesForGoodAfterTheGivenBytes)
{
    EmulatorOptions o = Options();
    o.vanishAfter = 20;  // two acks of 9 bytes and the start of a third
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    HostPort host(device.LinkPath());
    for (int i = 0; i < 2; ++i) {
        host.Send(0x01);
        EXPECT_EQ(host.ReadFrame(2000), Bytes{0x02});
    }
    host.Send(0x01);
    EXPECT_EQ(host.ReadFrame(500), std::nullopt);
    EXPECT_TRUE(host.WaitForFailure(2000));
    // 20 bytes are two 9-byte acks and the first two bytes of the third. The parser has seen A0 A2
    // and waits in state 2.
    EXPECT_EQ(host.parser.state, 2);  // cut after A0 A2
    EXPECT_FALSE(device.PortPresent());
    EXPECT_FALSE(Exists(device.LinkPath()));
    EXPECT_EQ(device.BytesSent(), 20u);
    // The port does not come back.
    EXPECT_FALSE(device.WaitForPortGeneration(2, 500));
}

TEST_F(SimEmulator, LineRatePacesBothWays)
{
    EmulatorOptions o = Options();
    o.lineRate = 1000;  // bytes per second
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    HostPort host(device.LinkPath());
    using Clock = std::chrono::steady_clock;

    // Out: ten version answers of 20 bytes cannot arrive in less than 0.2 s.
    Bytes requests;
    for (int i = 0; i < 10; ++i) {
        // Each version request is 10 bytes on the wire, one more than the 9 of a frame with no
        // data.
        const Bytes f = BuildFrame(0x05, Bytes{6}.data(), 1);
        requests.insert(requests.end(), f.begin(), f.end());
    }
    auto start = Clock::now();
    host.SendBytes(requests);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(host.ReadFrame(3000)) << i;
    // 200 answer bytes at one a millisecond take 200 ms; 190 leaves some slack for the clock.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));

    // In: the ack to a sync behind 200 bytes of unanswered frames waits for them.
    requests.clear();
    for (int i = 0; i < 25; ++i) {
        // 0x33 goes unanswered; 25 of these 9-byte frames put 225 bytes ahead of the sync.
        const Bytes f = BuildFrame(0x33, nullptr, 0);
        requests.insert(requests.end(), f.begin(), f.end());
    }
    const Bytes sync = BuildFrame(0x01, nullptr, 0);
    requests.insert(requests.end(), sync.begin(), sync.end());
    start = Clock::now();
    host.SendBytes(requests);
    ASSERT_EQ(host.ReadFrame(3000), Bytes{0x02});
    // The 234 request bytes alone take 234 ms at this rate, so 220 leaves some slack.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(220));
}

// A paced line is never ahead of itself: the answer to a request comes no
// earlier than the line time of every byte of the request and of the answer
// (the emulator lets no burst of bytes through at once after a pause).
TEST_F(SimEmulator, LineRateIsNeverAheadOfTheLine)
{
    EmulatorOptions o = Options();
    o.lineRate = 1000;  // one byte a millisecond
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    HostPort host(device.LinkPath());
    using Clock = std::chrono::steady_clock;

    const Bytes answer = BuildFrame(0x02, nullptr, 0);
    // With 4 frames ahead, 5 requests of 9 bytes plus the 9-byte answer give a minimum of 54 ms.
    for (const int unanswered : {0, 4, 12}) {
        SCOPED_TRACE(unanswered);
        Bytes requests;
        for (int i = 0; i < unanswered; ++i) {
            const Bytes f = BuildFrame(0x33, nullptr, 0);
            requests.insert(requests.end(), f.begin(), f.end());
        }
        const Bytes sync = BuildFrame(0x01, nullptr, 0);
        requests.insert(requests.end(), sync.begin(), sync.end());
        const auto start = Clock::now();
        host.SendBytes(requests);
        ASSERT_EQ(host.ReadFrame(3000), Bytes{0x02});
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(requests.size() + answer.size()));
    }
}

TEST_F(SimEmulator, StateDirectoryKeepsTheMemories)
{
    const std::string state = dir / "state";
    {
        EmulatorOptions o = Options();
        o.stateDir = state;
        o.points = 50;
        Emulator device(o);
        ASSERT_TRUE(device.Start()) << device.LastError();
        // 50 points of 32 bytes give 1600 bytes; the track memory is 65536 bytes.
        EXPECT_EQ(std::filesystem::file_size(state + "/log.sbp"), 50u * 32);
        EXPECT_EQ(std::filesystem::file_size(state + "/track.bin"), 65536u);
        std::ifstream in(state + "/log.sbp", std::ios::binary);
        // The log file holds exactly the emulator's log memory.
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), device.LogBytes());
    }
    // What the directory holds wins: a shorter log and a flashed firmware.
    std::filesystem::resize_file(state + "/log.sbp", 3 * 32);
    {
        std::ofstream out(state + "/firmware.bin", std::ios::binary | std::ios::trunc);
        // The version is read from inside the flashed firmware.
        out << "boot....V3.2G1111Z....";
    }
    EmulatorOptions o = Options();
    o.stateDir = state;
    Emulator device(o);
    ASSERT_TRUE(device.Start()) << device.LastError();
    EXPECT_EQ(device.Identity().version, "V3.2G1111Z");
    HostPort host(device.LinkPath());
    host.Send(0x05, {5});
    const auto status = host.ReadFrame(2000);
    ASSERT_TRUE(status);
    // Only the code and the point count are compared: 3 records remain after the file was cut to
    // 96 bytes.
    EXPECT_EQ(Bytes(status->begin(), status->begin() + 5), Cat({{0x85}, U32(3)}));
}

TEST_F(SimEmulator, RefusesToStartOnBadMemories)
{
    const std::string state = dir / "state";
    std::filesystem::create_directories(state);
    // A track.bin of 5 bytes.
    std::ofstream(state + "/track.bin") << "short";
    const std::string bigLog = dir / "big.sbp";
    // 100 bytes, more than the capacity of 64 set below.
    std::ofstream(bigLog) << std::string(100, 'x');

    struct Case {
        const char* name;
        EmulatorOptions options;
        const char* message;
    };
    EmulatorOptions badTrack = Options();
    badTrack.stateDir = state;
    EmulatorOptions tooBig = Options();
    tooBig.logFile = bigLog;
    tooBig.capacity = 64;
    EmulatorOptions missing = Options();
    missing.logFile = dir / "nothing.sbp";
    const Case cases[] = {
        {"track.bin of the wrong size", badTrack, "is not 65536 bytes long"},
        {"a log beyond the capacity", tooBig, "more than the capacity"},
        {"a log file that is not there", missing, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator device(c.options);
        EXPECT_FALSE(device.Start());
        EXPECT_NE(device.LastError().find(c.message), std::string::npos) << device.LastError();
        // A refused start leaves no link behind.
        EXPECT_FALSE(Exists(dir / "ports/COM3"));
    }
}

}  // namespace
}  // namespace kr29
