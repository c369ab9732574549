// SPDX-License-Identifier: GPL-3.0-or-later
// The service functions against the emulator over a real pseudo-terminal:
// built-in test, control commands, raw console, track erase and upload.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "device/built_in_test.h"
#include "device/connection.h"
#include "device/device_commands.h"
#include "device/raw_console.h"
#include "emulator.h"
#include "line_faults.h"
#include "support/recording_frontend.h"
#include "sim_host.h"
#include "transfer/track_upload.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using test::Kr29;

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

class ServiceTest : public ::testing::Test {
protected:
    // Points KR29_PORT_DIR at this test's own directory, replacing any value already set; TearDown
    // removes it again.
    void SetUp() override { ::setenv("KR29_PORT_DIR", dir.path().c_str(), 1); }
    void TearDown() override
    {
        // Only a session still open is closed, because several operations end the connection
        // themselves.
        if (session.connected) Disconnect(session);
        ::unsetenv("KR29_PORT_DIR");
    }

    // Each test its own port directory; the built-in test completes quickly.
    Emulator& StartDevice(EmulatorOptions options = {})
    {
        // The emulator's links always go into the fixture directory. A bit time left at its
        // default is shortened to 50, so an explicit bitMs equal to the default is replaced too.
        options.portDir = dir.path();
        if (options.bitMs == EmulatorOptions{}.bitMs) options.bitMs = 50;
        // The old emulator is destroyed before the new one is built, so two never run at the same
        // time.
        device.reset();
        device = std::make_unique<Emulator>(options);
        // EXPECT rather than ASSERT, because the helper returns a reference: a failed start is
        // reported and the caller still gets the emulator.
        EXPECT_TRUE(device->Start()) << device->LastError();
        return *device;
    }
    // Test skips the Data Link's settling pause; Data Link where its goodbye matters.
    void Connect(Operation operation = Operation::Test)
    {
        ConnectRequest request;
        // The port number comes from the current emulator, so StartDevice must have run first.
        request.portNumber = device->ComNumber();
        request.operation = operation;
        // The kr29:: qualification reaches the free function; inside this member, an unqualified
        // Connect would find the member of the same name.
        kr29::Connect(session, request);
        // ASSERT in a void helper returns only from the helper; the calling test keeps running and
        // fails on its later checks.
        ASSERT_TRUE(session.connected);
        // The output recorded while connecting is cleared, so each test's expectations start with
        // the first step after the connection.
        ui.Clear();
    }
    // Returns the frames the emulator received with the given id, in the order they arrived.
    std::vector<ReceivedFrame> FramesOf(std::uint8_t id) const
    {
        std::vector<ReceivedFrame> frames;
        for (const ReceivedFrame& f : device->ReceivedFrames()) {
            if (f.id == id) frames.push_back(f);
        }
        return frames;
    }
    // A 65536-byte image unlike anything the device holds.
    std::string WriteImage(Bytes& image) const
    {
        image.resize(kTrackMemorySize);
        // Byte 0 is 0x5A and byte 1 is 131 ^ 0x5A = 0xD9. The i / 251 term shifts the pattern
        // every 251 bytes, so the image does not repeat every 256 bytes.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 131 + i / 251) ^ 0x5A);
        const std::string path = dir / kTrackUploadImageName;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                     static_cast<std::streamsize>(image.size()));
        return path;
    }

    test::TempDir dir;
    std::unique_ptr<Emulator> device;
    RecordingFrontend ui;
    // Declared after ui, so ui is constructed first and outlives the session that refers to it.
    Session session{ui};
};

// Each case sets what the emulator reports (bitResult, or its default when empty) and which
// request ids it leaves unanswered. Declining 0x34 still gives a passed test, with battery 0.
// Declining 0x13 turns the test into a timeout with a red lamp and a message box.
TEST_F(ServiceTest, BuiltInTestOutcomes)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> bitResult;
        std::vector<std::uint8_t> ignore;
        TestStatus status;
        TestLamp lamp;
        std::uint16_t battery;
        Lines messages;
    } cases[] = {
        {"every item passes", std::nullopt, {}, TestStatus::Passed, TestLamp::Green, 300, {}},
        {"extra result bits", 0xFFFFFFFF, {}, TestStatus::Passed, TestLamp::Green, 300, {}},
        {"SFM ID fails", 0x04000023, {}, TestStatus::ItemsFailed, TestLamp::Yellow, 300, {}},
        {"no battery answer", std::nullopt, {0x34}, TestStatus::Passed, TestLamp::Green, 0, {}},
        {"no acknowledgement", std::nullopt, {0x13}, TestStatus::NoAck, TestLamp::Red, 0, {"BIT Timeout Error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh emulator, and StartDevice destroys the old one, so the previous
        // case's session is closed first.
        if (session.connected) Disconnect(session);
        EmulatorOptions options;
        options.bitResult = c.bitResult;
        options.ignore = c.ignore;
        Emulator& dev = StartDevice(options);
        Connect();
        const TestOutcome outcome = RunBuiltInTest(session, DefaultTestMask());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.lamp, c.lamp);
        EXPECT_EQ(outcome.battery, c.battery);
        EXPECT_EQ(ui.messages, c.messages);
        ASSERT_EQ(FramesOf(0x13).size(), 1u);
        // Exactly one test request is received in every case, carrying the default mask, even when
        // it goes unacknowledged.
        EXPECT_EQ(FramesOf(0x13)[0].data, (Bytes{0x2B, 0x00, 0x00, 0x04}));
        // The battery request 0x34 follows only when a test result arrived. It is counted even
        // when the device ignores it, as in the no-battery case.
        EXPECT_EQ(dev.FrameCount(0x34), outcome.resultCame() ? 1u : 0u);
        EXPECT_TRUE(session.connected);
    }
}

TEST_F(ServiceTest, ControlCommandsAndRawBytesReachTheDevice)
{
    EmulatorOptions options;
    // Leaving 0x16 unanswered makes the last command, disabling NMEA, fail, so its failure line
    // and the state it leaves can be checked.
    options.ignore = {0x16};
    Emulator& dev = StartDevice(options);
    Connect();

    // Typed bytes that form a frame are answered like any frame. (First: once
    // NMEA and the debug flag are on, the device's text joins the trace.)
    const std::uint64_t syncsBefore = dev.FrameCount(0x01);
    // The typed hex bytes form a sync frame, which the device counts like any other.
    EXPECT_EQ(SendRawCommand(session, "a0a2 0100 0101 00b0 b3"), RawResult::Sent);
    EXPECT_EQ(dev.FrameCount(0x01), syncsBefore + 1);
    // The trace shows the typed line after "T:", then the answer as upper-case hex bytes, each
    // followed by a space.
    EXPECT_EQ(ui.trace, "\r\nT:a0a2 0100 0101 00b0 b3\r\n\r\nA0 A2 01 00 02 02 00 B0 B3 ");

    ui.Clear();
    EXPECT_EQ(RunDeviceCommand(session, kEnableNmea), CommandResult::Acknowledged);
    EXPECT_EQ(RunDeviceCommand(session, kGpsPowerOff), CommandResult::Acknowledged);
    EXPECT_EQ(RunDeviceCommand(session, kLinkDebugFlagOn), CommandResult::Acknowledged);
    EXPECT_EQ(RunDeviceCommand(session, kDisableNmea), CommandResult::NoAck);
    EXPECT_EQ(ui.progress, (Lines{"GPS2VCOM ON...", "GPS PWR Off...", "KRLink debug flag on ...",
                                  "GPS2VCOM off set failed!"}));
    const ServiceState state = dev.Service();
    // The failed disable changed nothing, so NMEA to the virtual COM port stays on.
    EXPECT_TRUE(state.nmeaToVcom);
    EXPECT_FALSE(state.gpsPower);
    EXPECT_TRUE(state.linkDebug);
    EXPECT_TRUE(session.connected);
}

TEST_F(ServiceTest, ColdStartWithAndWithoutTheNmeaStepClosesTheConnection)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> ignore;
        const char* nmeaLine;
    } cases[] = {{"both acknowledged", {}, "GPS2VCOM ON..."}, {"NMEA step ignored", {0x15}, "GPS2VCOM on set failed!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions options;
        options.ignore = c.ignore;
        Emulator& dev = StartDevice(options);
        // Data Link, because this connection's goodbye frame is checked after the cold start
        // closes the port.
        Connect(Operation::DataLink);
        EXPECT_EQ(GpsColdStart(session), CommandResult::Acknowledged);
        EXPECT_EQ(ui.progress, (Lines{c.nmeaLine, "GPS Cold Start...", "GPS/NMEA enabled,closing COM port...",
                                      "Device disconnected."}));
        EXPECT_EQ(dev.Service().gpsColdStarts, 1);
        // NMEA is on after a cold start, whatever the step before it achieved.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // NMEA sentences come from the emulator on its own time, so this polls every 50 ms for up
        // to 3 s until the first one arrives.
        while (dev.Service().nmeaSentences == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(dev.Service().nmeaToVcom);
        EXPECT_GT(dev.Service().nmeaSentences, 0u);
        // The normal disconnect: Data Link says goodbye, the session is idle again.
        EXPECT_TRUE(dev.WaitForFrame(msg::kLeaveMtn, 1, 2000));
        // GpsColdStart closed the connection itself, so the next case's StartDevice finds no open
        // session.
        EXPECT_FALSE(session.connected);
        EXPECT_EQ(session.link.activePort, nullptr);
        EXPECT_FALSE(session.busy);
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST_F(ServiceTest, RebootClosesTheConnectionOnlyWhenAcknowledged)
{
    EmulatorOptions ignoring;
    // Leaving 0x14 unanswered makes the reboot fail. The connection then stays open and is closed
    // by hand before the next emulator starts.
    ignoring.ignore = {0x14};
    StartDevice(ignoring);
    Connect();
    EXPECT_EQ(RebootDevice(session), CommandResult::NoAck);
    EXPECT_EQ(ui.progress, (Lines{"Reboot device...", "Device reboot failed!"}));
    EXPECT_TRUE(session.connected);
    Disconnect(session);

    EmulatorOptions options;
    // A short restart time lets the device come back within the 3 s waited for below.
    options.restartMs = 200;
    Emulator& dev = StartDevice(options);
    Connect();
    EXPECT_EQ(RebootDevice(session), CommandResult::Acknowledged);
    EXPECT_EQ(ui.progress,
              (Lines{"Reboot device...", "Device reboot OK...", "Disconnect device...", "Device disconnected."}));
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.link.activePort, nullptr);
    // Generation 2 means the port was removed and created once more.
    EXPECT_TRUE(dev.WaitForPortGeneration(2, 3000));  // the device went away and came back
}

TEST_F(ServiceTest, EraseClearsOnlyTheConfirmedQuarters)
{
    Emulator& dev = StartDevice();
    const Bytes before = dev.TrackBytes();
    ASSERT_EQ(before.size(), kTrackMemorySize);
    Connect();
    // One answer per quarter, taken in order: quarters 0 and 2 are confirmed, 1 and 3 declined.
    ui.answers = {true, false, true, false};
    const auto outcomes = EraseTrackMemory(session);
    EXPECT_EQ(outcomes, (std::array<EraseOutcome, 4>{EraseOutcome::Erased, EraseOutcome::Declined,
                                                     EraseOutcome::Erased, EraseOutcome::Declined}));
    EXPECT_EQ(ui.questions, Lines(4, "Clear Trk data?"));
    EXPECT_EQ(ui.progress, Lines(2, "Clearing Trk data..."));
    EXPECT_TRUE(ui.messages.empty());

    const Bytes after = dev.TrackBytes();
    for (int q = 0; q < 4; ++q) {
        const auto from = after.begin() + q * 16384;
        const bool erased = q == 0 || q == 2;
        if (erased)
            EXPECT_TRUE(std::all_of(from, from + 16384, [](std::uint8_t b) { return b == 0xFF; })) << q;
        else
            EXPECT_TRUE(std::equal(from, from + 16384, before.begin() + q * 16384)) << q;
    }
    // Four 0x1E frames go out per confirmed quarter, and byte 1 of each steps by 0x10. Quarter 0
    // gives 0x00 to 0x30; quarter 2, which starts at 32768 = 0x8000, gives 0x80 to 0xB0.
    Bytes addresses;
    for (const ReceivedFrame& f : FramesOf(0x1E)) {
        ASSERT_EQ(f.data.size(), 4u);
        addresses.push_back(f.data[1]);
    }
    EXPECT_EQ(addresses, (Bytes{0x00, 0x10, 0x20, 0x30, 0x80, 0x90, 0xA0, 0xB0}));
    // The wait cursor is put back once erasing ends.
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
}

TEST_F(ServiceTest, UploadGoesOnWithQuartersDeclinedAndWarnsThatFlashKeepsOldBits)
{
    EmulatorOptions options;
    // With a state directory, the track memory written to disk can be compared as well.
    options.stateDir = dir / "state";
    Emulator& dev = StartDevice(options);
    const Bytes before = dev.TrackBytes();
    Bytes image;
    const std::string path = WriteImage(image);
    Connect();
    // Only quarter 1 is confirmed, so four sector erases are sent, and the upload goes on over the
    // three declined quarters.
    ui.answers = {false, true, false, false};
    EXPECT_EQ(UploadTrackImage(session, path), UploadResult::Ok);

    EXPECT_EQ(ui.questions.size(), 4u);
    EXPECT_EQ(dev.FrameCount(0x1E), 4u);
    // Quarter 1 was erased and holds the image; elsewhere the old bits stay cleared.
    Bytes expected = image;
    // Flash writes only clear bits, so where nothing was erased the device keeps the image ANDed
    // with the old data. For example, an image byte 0xD9 over an old 0x0F leaves 0x09.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i / kTrackQuarterSize != 1) expected[i] &= before[i];
    // Were the old data all 0xFF, expected would equal the image and the comparison below would
    // prove nothing.
    ASSERT_NE(expected, image) << "the device's old data must show through";
    EXPECT_EQ(dev.TrackBytes(), expected);
    std::ifstream kept(dir / "state/track.bin", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(kept), {}), expected);

    // Three header lines plus one per block. 65536 bytes in 48-byte blocks makes 1365 full blocks
    // (65520 bytes) and a last one of 16, so 1366.
    ASSERT_EQ(ui.progress.size(), 3u + 1366u);
    EXPECT_EQ(ui.progress[0], "Clearing Trk data...");
    EXPECT_EQ(ui.progress[1], "Warning: track memory quarter 0, 2, 3 not erased; the device will not hold the image "
                              "there (flash only clears bits)");
    EXPECT_EQ(ui.progress[2], "Start uploading(65536 bytes)...");
    EXPECT_EQ(ui.progress[3], "(48/65536)");
    EXPECT_EQ(ui.progress.back(), "(65536/65536)");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.cursor, Cursor::Arrow);

    const std::vector<ReceivedFrame> writes = FramesOf(0x1D);
    ASSERT_EQ(writes.size(), 1366u);
    // Each write frame starts with a 4-byte address and a 2-byte length, low byte first. The first
    // block is at address 0 with length 0x30 = 48.
    Bytes first{0x00, 0x00, 0x00, 0x00, 0x30, 0x00};
    first.insert(first.end(), image.begin(), image.begin() + 48);
    EXPECT_EQ(writes.front().data, first);
    // The last block is at 0xFFF0 = 65520 with length 0x10 = 16, and holds the image's final 16
    // bytes.
    Bytes last{0xF0, 0xFF, 0x00, 0x00, 0x10, 0x00};
    last.insert(last.end(), image.end() - 16, image.end());
    EXPECT_EQ(writes.back().data, last);
}

// The first seed whose drops spare the connection's four answers and hit one to
// three block acknowledgements, none of them three times in a row. The draws
// follow the emulator's: one per answer, in order.
std::uint32_t SeedWithAFewDroppedAcks(EmulatorOptions options)
{
    // Each seed gets a fresh LineFaults, so its draws start from the beginning, as the emulator's
    // would. 0 is returned when no seed below 10000 fits.
    for (std::uint32_t seed = 1; seed < 10000; ++seed) {
        options.seed = seed;
        LineFaults faults(options);
        bool usable = true;
        // The connection's four answers and the sixteen sector erases.
        for (int i = 0; i < 4 + 16; ++i) usable = usable && !faults.DropAnswer();
        int drops = 0;
        for (int block = 0; block < 1366 && usable; ++block) {
            int misses = 0;
            while (misses < 3 && faults.DropAnswer()) ++misses;
            drops += misses;
            usable = misses < 3;
        }
        if (usable && drops >= 1 && drops <= 3) return seed;
    }
    return 0;
}

TEST_F(ServiceTest, DroppedAcknowledgementIsRetriedWithTheSameBlock)
{
    EmulatorOptions options;
    options.drop = 0.002;
    // The search uses these same options, drop rate included, so it follows this emulator's draws.
    options.seed = SeedWithAFewDroppedAcks(options);
    ASSERT_NE(options.seed, 0u);
    Emulator& dev = StartDevice(options);
    Bytes image;
    const std::string path = WriteImage(image);
    Connect();
    // All four quarters are confirmed: this gives the sixteen sector erases the seed search counts
    // on, and an image the device can hold exactly.
    ui.answers = {true, true, true, true};
    EXPECT_EQ(UploadTrackImage(session, path), UploadResult::Ok);
    const auto misses = std::count(ui.progress.begin(), ui.progress.end(), "Timeout:No ack");
    EXPECT_GE(misses, 1);
    // Each dropped acknowledgement shows as one timeout line before the same block is sent again.
    EXPECT_EQ(static_cast<std::uint64_t>(misses), dev.Faults().answersDropped);
    EXPECT_EQ(ui.progress.back(), "(65536/65536)");
    EXPECT_EQ(dev.TrackBytes(), image);  // nothing skipped or written twice into the same place
}

TEST_F(ServiceTest, ThreeUnansweredWritesEndTheUpload)
{
    // What the connection's answers take, so the device can vanish after five blocks.
    StartDevice();
    Connect();
    // These are the bytes the emulator sent while answering the connection. The next emulator
    // vanishes after these plus five 9-byte acknowledgements.
    const std::uint64_t connectBytes = device->BytesSent();
    Disconnect(session);

    EmulatorOptions options;
    options.vanishAfter = static_cast<std::int64_t>(connectBytes + 5 * 9);
    StartDevice(options);
    Bytes image;
    const std::string path = WriteImage(image);
    Connect();
    EXPECT_EQ(UploadTrackImage(session, path), UploadResult::Failed);
    // After the fifth block: three writes unanswered, and the vanishing said
    // once, wherever among them the line finds the device gone.
    const auto fifth = std::find(ui.progress.begin(), ui.progress.end(), "(240/65536)");
    ASSERT_NE(fifth, ui.progress.end());
    Lines after(fifth + 1, ui.progress.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "Failed to upload TRK data!");
    EXPECT_EQ(std::count(after.begin(), after.end(), "Timeout:No ack"), 3);
    EXPECT_EQ(std::count(after.begin(), after.end(), device->ComName() + ": the device was removed"), 1);
    // Three timeouts, one removal line and the final failure line.
    EXPECT_EQ(after.size(), 5u);
    EXPECT_EQ(ui.messages, Lines{"KR29 TRK Upload  failed!"});
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Overlapping matches count too, since each search resumes one character after the last hit:
    // "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(ServiceTest, CommandLineSelftestPassesOnlyWhenEveryItemPassed)
{
    Emulator& dev = StartDevice();
    int status = -1;
    // Kr29 runs the command line with these arguments and stores its exit status in status.
    std::string out = Kr29("--port " + dev.ComName() + " selftest", status);
    EXPECT_EQ(status, 0) << out;
    // The default selection gives five items, each reported as a PASS line.
    EXPECT_EQ(Occurrences(out, " PASS\n"), 5u) << out;
    EXPECT_NE(out.find("Battery value: 300\n"), std::string::npos) << out;

    out = Kr29("--port " + dev.ComName() + " selftest bogus", status);
    // An unknown item name exits with 2, distinct from the 1 of a failed test.
    EXPECT_EQ(status, 2) << out;

    EmulatorOptions failing;
    failing.bitResult = 0x04000023;
    // The new emulator replaces dev, which must not be used after this line.
    Emulator& bad = StartDevice(failing);
    out = Kr29("--port " + bad.ComName() + " selftest rtc sfm", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("RTC              PASS\nSFM ID           FAIL\n"), std::string::npos) << out;
    // The request the emulator saw for the two named items; only those two are reported.
    EXPECT_EQ(bad.Service().lastTestRequest, 0x28u);
}

TEST_F(ServiceTest, CommandLineUploadRefusesAWrongImageBeforeConnecting)
{
    Emulator& dev = StartDevice();
    // One byte short of the 65536-byte image.
    std::ofstream(dir / "short.bin", std::ios::binary) << std::string(65535, 'x');
    int status = -1;
    const std::string out = Kr29("--yes --port " + dev.ComName() + " track-upload " + test::ShellWord(dir / "short.bin"), status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "Load trk file(64K bin) file size error!\n");
    // No MTN mode request reached the device: the size is checked before any connection.
    EXPECT_EQ(dev.FrameCount(msg::kMtnMode), 0u);
}

}  // namespace
}  // namespace kr29
