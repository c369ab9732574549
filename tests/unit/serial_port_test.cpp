// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "support/recording_frontend.h"
#include "link/serial_port.h"
#include "support/pty_pair.h"

namespace kr29 {
namespace {

// A port with only its receive ring set up and no open handle, so the ring functions can be tested
// without any device.
SerialPort RingOnly()
{
    SerialPort port;
    port.capacity = kPortRingCapacity;
    port.ring.assign(kPortRingCapacity, 0);
    return port;
}

std::vector<std::uint8_t> Sequence(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    // i * 7 + 1 wraps modulo 256, so a byte differs from its index and a shifted or reordered read
    // shows up; for example, i = 37 gives 260, which is stored as 4.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return v;
}

std::vector<std::uint8_t> Drain(SerialPort& port)
{
    std::vector<std::uint8_t> out;
    // Reads until RxBufferGet gives a negative value, which marks an empty ring; b is an int so
    // that a stored 0xFF comes back as 255 and is not taken for -1.
    for (int b; (b = RxBufferGet(&port)) >= 0;) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(RxRing, EmptyGivesMinusOneAndFFIsAByte)
{
    SerialPort port = RingOnly();
    EXPECT_EQ(RxBufferGet(&port), -1);
    const std::uint8_t ff = 0xFF;
    PutIntoRing(port, &ff, 1);
    EXPECT_EQ(RxBufferGet(&port), 255);
    EXPECT_EQ(RxBufferGet(&port), -1);
    EXPECT_EQ(RxBufferGet(nullptr), -1);
}

TEST(RxRing, FillsUpToOneShortOfCapacityAndWraps)
{
    struct Case {
        const char* name;
        // The counts fit a ring of 8320 bytes: 8319 is the most it keeps, and putting exactly 8320
        // leaves nothing readable.
        std::size_t first;   // bytes put and taken before, to move the indexes
        std::size_t count;   // bytes put then
        bool readsEmpty;
    } cases[] = {
        {"one short of full keeps every byte", 0, 8319, false},
        {"across the end of the ring, in order", 8000, 1000, false},
        {"exactly full reads as empty", 0, 8320, true},
        {"exactly full after a wrap reads as empty", 5000, 8320, true},
    };
    // Each case uses a fresh ring. The first batch is put and drained only to move both indexes,
    // so 8000 followed by 1000 bytes crosses the end of the ring.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port = RingOnly();
        auto before = Sequence(c.first);
        PutIntoRing(port, before.data(), before.size());
        EXPECT_EQ(Drain(port), before);
        auto bytes = Sequence(c.count);
        PutIntoRing(port, bytes.data(), bytes.size());
        auto out = Drain(port);
        if (c.readsEmpty) {
            EXPECT_TRUE(out.empty());
        } else {
            EXPECT_EQ(out, bytes);
        }
    }
}

TEST(RxRing, ResetDiscardsUnread)
{
    SerialPort port = RingOnly();
    auto bytes = Sequence(10);
    PutIntoRing(port, bytes.data(), bytes.size());
    ResetRxBuffer(&port);
    EXPECT_EQ(RxBufferGet(&port), -1);
}

TEST(HexTrace, LinesOfSixteenEachStartingANewLine)
{
    struct Case {
        std::size_t count;
        std::string expected;
    } cases[] = {
        {0, ""},
        {1, "\r\n00 "},
        {16, "\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "},
        {17, "\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n10 "},
    };
    // The bytes are 0 to count-1. Each call starts with CRLF and writes every byte as two
    // uppercase hex digits and a space, with another CRLF before each further 16; a count of 0
    // writes nothing.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.count);
        std::iota(bytes.begin(), bytes.end(), 0);
        RecordingFrontend ui;
        HexTrace(ui, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
        EXPECT_EQ(ui.trace, c.expected) << c.count << " bytes";
    }
    RecordingFrontend ui;
    const std::uint8_t upper[] = {0xAB, 0xFF};
    HexTrace(ui, upper, 2);
    HexTrace(ui, upper, 1);  // a new chunk starts a new line
    EXPECT_EQ(ui.trace, "\r\nAB FF \r\nAB ");
}

TEST(DelayPumping, PumpsEvery200msButNotAfterTheRest)
{
    struct Case {
        int ms;
        int pumps;
    } cases[] = {{500, 2}, {450, 2}, {200, 0}, {201, 1}, {0, 0}};
    for (const Case& c : cases) {
        RecordingFrontend ui;
        DelayPumping(ui, c.ms);
        EXPECT_EQ(ui.pumps, c.pumps) << c.ms << " ms";
    }
}

TEST(SerialPortIo, WritesReachTheLineAndReadsComeBackTraced)
{
    test::PtyPair pty;
    RecordingFrontend ui;
    SerialLink link(ui);
    SerialPort* port = OpenSerialPort(pty.slavePath(), 460800, link.port, kPortRingCapacity,
                                      kPortInputAreaSize);
    ASSERT_NE(port, nullptr);
    link.activePort = port;
    // A freshly opened port reads 16 bytes at a time.
    EXPECT_EQ(port->readChunkSize, 16);

    const std::uint8_t out[] = {1, 2, 3, 0xA0};
    EXPECT_TRUE(SerialWrite(port, out, 4));
    // A zero-length write still counts as a success.
    EXPECT_TRUE(SerialWrite(port, out, 0));
    EXPECT_EQ(pty.Receive(), std::vector<std::uint8_t>(out, out + 4));

    pty.Send({0x10, 0x20, 0xFF});
    // The poll moves the waiting bytes into the ring and traces them, so the trace holds exactly
    // those three bytes.
    PollSerialInput(link, 50);
    EXPECT_EQ(Drain(*port), (std::vector<std::uint8_t>{0x10, 0x20, 0xFF}));
    EXPECT_EQ(ui.trace, "\r\n10 20 FF ");

    // A read asks for no more than the chunk size.
    port->readChunkSize = 10;
    pty.Send(Sequence(25));
    // The sleep lets all 25 bytes reach the line before a single fetch, which may take only
    // readChunkSize (10) of them.
    SleepMs(20);
    FetchSerialInput(link);
    EXPECT_EQ(Drain(*port).size(), 10u);

    CloseSerialPort(port);
    link.activePort = nullptr;
    // Closing sets the handle to kNoHandle, after which writes fail, just as they do for a null
    // port.
    EXPECT_EQ(port->handle, kNoHandle);
    EXPECT_FALSE(SerialWrite(port, out, 4));
    EXPECT_FALSE(SerialWrite(nullptr, out, 4));
}

TEST(SerialPortIo, CloseWaitsAQuarterSecond)
{
    test::PtyPair pty;
    SerialPort record;
    SerialPort* port = OpenSerialPort(pty.slavePath(), 9600, record, kPortRingCapacity, kPortInputAreaSize);
    ASSERT_NE(port, nullptr);
    const auto start = MonotonicMs();
    CloseSerialPort(port);
    // CloseSerialPort takes at least 250 ms before it returns.
    EXPECT_GE(MonotonicMs() - start, 250);
    CloseSerialPort(nullptr);  // ignored
}

TEST(SerialPortIo, MissingPortDoesNotOpen)
{
    SerialPort record;
    EXPECT_EQ(OpenSerialPort("/nonexistent/tty", 460800, record, kPortRingCapacity, kPortInputAreaSize),
              nullptr);
    // A failed open returns null and leaves the record's handle at kNoHandle.
    EXPECT_EQ(record.handle, kNoHandle);
}

TEST(SerialPortIo, PollWithZeroMsReadsOnceAndIdlePollWithoutAPortPassesTime)
{
    RecordingFrontend ui;
    SerialLink link(ui);
    const auto start = MonotonicMs();
    // With no active port, the poll still lets its full 30 ms pass.
    PollSerialInput(link, 30);
    EXPECT_GE(MonotonicMs() - start, 30);

    test::PtyPair pty;
    link.activePort = OpenSerialPort(pty.slavePath(), 460800, link.port, kPortRingCapacity,
                                     kPortInputAreaSize);
    ASSERT_NE(link.activePort, nullptr);
    pty.Send({1, 2, 3});
    SleepMs(20);
    // A zero-millisecond poll still reads once, taking what is already waiting.
    PollSerialInput(link, 0);
    EXPECT_EQ(Drain(*link.activePort).size(), 3u);
    CloseSerialPort(link.activePort);
}

// An answer longer than the ring that arrives at once must not overwrite itself:
// what does not fit is left with the OS until the receiver has taken the rest.
TEST(SerialPortIo, PollLeavesWhatDoesNotFitTheRingForTheNextPoll)
{
    RecordingFrontend ui;
    SerialLink link(ui);
    test::PtyPair pty;
    link.activePort = OpenSerialPort(pty.slavePath(), 460800, link.port, kPortRingCapacity,
                                     kPortInputAreaSize);
    ASSERT_NE(link.activePort, nullptr);
    // A 128-byte chunk and a 20000-byte answer sent from another thread: more than the ring holds,
    // so the ring fills before the sender is done.
    link.activePort->readChunkSize = 128;
    std::vector<std::uint8_t> sent(20000);
    // i * 7 + i / 251 does not repeat every 256 bytes, so a chunk read twice or skipped would not
    // match sent.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::thread sender([&] { pty.Send(sent); });

    // Polls with nothing taken in between, until the ring is as full as it gets.
    const auto deadline = MonotonicMs() + 10000;
    // Polls while another chunk still fits. Once RingRoom drops below 128, the rest must stay with
    // the OS, so the ring ends up with at least 8192 bytes but fewer than its capacity, all
    // matching the start of sent.
    while (RingRoom(*link.activePort) >= link.activePort->readChunkSize && MonotonicMs() < deadline) {
        PollSerialInput(link, 10);
    }
    std::vector<std::uint8_t> got = Drain(*link.activePort);
    EXPECT_GE(got.size(), 8192u);
    EXPECT_LT(got.size(), static_cast<std::size_t>(kPortRingCapacity));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "the ring overwrote unread bytes";
    const auto drainDeadline = MonotonicMs() + 10000;
    // Draining after each poll frees room, so the remaining bytes keep coming until all 20000 have
    // arrived.
    while (got.size() < sent.size() && MonotonicMs() < drainDeadline) {
        PollSerialInput(link, 5);
        const std::vector<std::uint8_t> more = Drain(*link.activePort);
        got.insert(got.end(), more.begin(), more.end());
    }
    sender.join();
    EXPECT_TRUE(got == sent);
    CloseSerialPort(link.activePort);
}

// Adds the user and system CPU time of the calling thread only, so the unplug thread's time is not
// counted.
std::chrono::microseconds ThreadCpuTime()
{
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    return std::chrono::seconds(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           std::chrono::microseconds(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// The device's end going away in the middle of a wait: a hung-up tty polls as
// readable and reads nothing. The wait ends then with the removal, instead of
// spinning on empty reads until its time-out.
TEST(SerialPortIo, HangUpDuringAWaitEndsItAtOnceWithoutSpinning)
{
    RecordingFrontend ui;
    SerialLink link(ui);
    test::PtyPair pty;
    link.activePort = OpenSerialPort(pty.slavePath(), 460800, link.port, kPortRingCapacity,
                                     kPortInputAreaSize);
    ASSERT_NE(link.activePort, nullptr);
    std::thread unplug([&] {
        SleepMs(100);
        pty.CloseMaster();
    });
    const auto cpuBefore = ThreadCpuTime();
    const auto start = MonotonicMs();
    // A 4000 ms wait that the hang-up, about 100 ms in, must cut short.
    PollSerialInput(link, 4000);
    const auto took = MonotonicMs() - start;
    const auto cpu = ThreadCpuTime() - cpuBefore;
    unplug.join();

    // The link reports the removal, with one progress line naming the device path.
    EXPECT_TRUE(DeviceRemoved(link));
    EXPECT_EQ(ui.progress, std::vector<std::string>{pty.slavePath() + ": the device was removed"});
    EXPECT_LT(took, 3000) << "the wait ran to its time-out";
    // About a hundred 1 ms polls before the hang-up; a spinning wait burns seconds.
    EXPECT_LT(cpu, std::chrono::milliseconds(300)) << cpu.count() << " us of CPU";
    // Writes fail once the device is gone, even though the port has not been closed yet.
    EXPECT_FALSE(SerialWrite(link.activePort, reinterpret_cast<const std::uint8_t*>("x"), 1));
    CloseSerialPort(link.activePort);
}

}  // namespace
}  // namespace kr29
