// SPDX-License-Identifier: GPL-3.0-or-later
// The service functions' rules without a device: test masks and their
// judgement, the hex parser, refusals without a port or while another
// operation runs, upload image checks; and the exact frames on a bare
// pseudo-terminal that answers from a script.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "device/built_in_test.h"
#include "device/device_commands.h"
#include "device/raw_console.h"
#include "support/recording_frontend.h"
#include "support/pty_pair.h"
#include "transfer/track_upload.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

TEST(BuiltInTestItems, BitsAndDefaultMask)
{
    struct Case {
        const char* name;
        int tag;
        std::uint32_t bit;
    } cases[] = {{"RTC", 1, 0x20},           {"sfm", 2, 0x08},          {"M-sensor ID", 3, 0x01},
                 {"g-sensor", 4, 0x02},      {"Gyro", 5, 0x04},         {"battery", 6, 0x04000000},
                 {"GPS RMC", 7, 0x10},       {"ANT ID", 8, 0x80},       {"ant-bpm", 9, 0x100},
                 {"BUZZER", 10, 0x01000000}, {"lcd+bk lite", 11, 0x10000}, {"VIBRATOR", 12, 0x02000000},
                 {" Touch Keys ", 14, 0x08000000}};
    // Names match regardless of case and surrounding spaces, as "sfm" and " Touch Keys " show.
    // Each name must give its tag, and TestItemBit maps that tag to its mask bit.
    for (const Case& c : cases) {
        const TestItem* item = FindTestItem(c.name);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->tag, c.tag) << c.name;
        EXPECT_EQ(TestItemBit(c.tag), c.bit) << c.name;
    }
    // GPS_TTFF and the unused tags test nothing.
    EXPECT_EQ(FindTestItem("GPS_TTFF"), nullptr);
    EXPECT_EQ(FindTestItem("bogus"), nullptr);
    // Tags that have no item, and tags outside the table, give no bit.
    for (int tag : {-1, 0, 13, 15}) EXPECT_EQ(TestItemBit(tag), 0u) << tag;
    // 0x0400002B is RTC 0x20 + sfm 0x08 + M-sensor 0x01 + g-sensor 0x02 (together 0x2B), plus
    // battery 0x04000000.
    EXPECT_EQ(DefaultTestMask(), 0x0400002Bu);
    // The check text shows the mask as 16 hex digits on each side of ==>.
    EXPECT_EQ(DisplayCheckText(DefaultTestMask()), "000000000400002B==>000000000400002B");
}

TEST(BuiltInTestJudgement, LampStatusAndMessage)
{
    const std::uint32_t request = 0x0400002B;
    struct Case {
        const char* name;
        std::uint32_t request;
        TestExchange exchange;
        TestStatus status;
        TestLamp lamp;
        const char* message;
        std::uint16_t battery;
    } cases[] = {
        {"all passed", request, {true, true, request, true, 300}, TestStatus::Passed, TestLamp::Green, "", 300},
        {"extra result bits", request, {true, true, 0xFFFFFFFF, true, 300}, TestStatus::Passed, TestLamp::Green, "",
         300},
        {"a missing bit", request, {true, true, request & ~0x08u, true, 300}, TestStatus::ItemsFailed,
         TestLamp::Yellow, "", 300},
        {"no battery answer", request, {true, true, request, false, 77}, TestStatus::Passed, TestLamp::Green, "", 0},
        {"empty request", 0, {true, true, 0, true, 5}, TestStatus::Passed, TestLamp::Green, "", 5},
        {"no acknowledgement", request, {false, false, 0, false, 0}, TestStatus::NoAck, TestLamp::Red,
         "BIT Timeout Error", 0},
        {"no result", request, {true, false, 0, false, 0}, TestStatus::NoResult, TestLamp::Red,
         "BIT acked,but no result ,timeout abort!", 0},
    };
    // Every requested bit set in the result means a pass, and extra result bits are ignored. A
    // missing 0x08 gives ItemsFailed with a yellow lamp. The battery reads 0 when no battery
    // answer came, whatever value the exchange carries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestOutcome outcome = JudgeBuiltInTest(c.request, c.exchange);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.lamp, c.lamp);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.battery, c.battery);
        EXPECT_EQ(outcome.batteryAnswered, c.exchange.batteryAnswered);
    }
}

TEST(BuiltInTestJudgement, ItemColoursFollowTheRequestSent)
{
    const std::uint32_t request = 0x0400002B;
    const std::uint32_t result = request & ~0x08u;  // SFM ID failed
    struct Case {
        int tag;
        std::optional<ItemColour> colour;
    } cases[] = {{1, ItemColour::Green}, {2, ItemColour::Red},  {3, ItemColour::Green}, {4, ItemColour::Green},
                 {6, ItemColour::Green}, {5, std::nullopt},     {14, std::nullopt},     {13, std::nullopt}};
    // Green marks a requested bit that came back, red a requested bit that did not. No colour is
    // given for a tag left out of the request (5, 14) or one that has no bit (13).
    for (const Case& c : cases) EXPECT_EQ(ResultColour(c.tag, request, result), c.colour) << c.tag;

    const TestOutcome outcome = JudgeBuiltInTest(request, {true, true, result, true, 300});
    EXPECT_TRUE(outcome.ItemPassed(1));
    EXPECT_FALSE(outcome.ItemPassed(2));
    EXPECT_FALSE(outcome.ItemPassed(5));  // not requested: not a pass
    const TestOutcome noResult = JudgeBuiltInTest(request, {true, false, 0, false, 0});
    // Without a result, no item counts as passed.
    EXPECT_FALSE(noResult.ItemPassed(1));
}

TEST(RawConsole, HexParser)
{
    struct Case {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"A0 A2 01 00 01 01 00 B0 B3", {0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}},
        {"A0,A2,01", {0xA0, 0xA2, 0x01}},
        {"a0a201", {0xA0, 0xA2, 0x01}},
        {"ABC", {0xAB}},           // the odd digit is dropped
        {"A-0", {0xA0}},           // other characters do not break a pair
        {"0xA0 0xA2", {0x0A, 0x00, 0xA2}},  // the 0 of "0x" is a digit
        {"A 0", {0xA0}},
        {"", {}},
        {" , x", {}},
        {"7", {}},
        {"gg zz", {}},
    };
    // Hex digits are paired in order, other characters are skipped and a trailing unpaired digit
    // is dropped. For example, "0xA0 0xA2" gives the digits 0 A 0 0 A 2 once both x are skipped,
    // which pair into 0A, 00 and A2.
    for (const Case& c : cases) EXPECT_EQ(ParseHexCommand(c.text), c.bytes) << c.text;
    // The echo puts T: before the text and wraps it in CRLFs.
    EXPECT_EQ(RawEchoLine("A0 A2"), "\r\nT:A0 A2\r\n");
}

// An upload image of the given size in a temporary directory.
class ImageFile {
public:
    // Writes size bytes of i * 7 into a file named kTrackUploadImageName inside a new unique
    // directory made by mkdtemp.
    explicit ImageFile(std::size_t size)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kr29-upload-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
        path_ = dir_ + "/" + kTrackUploadImageName;
        std::ofstream out(path_, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    }
    ~ImageFile()
    {
        std::error_code ec;
        // The error_code overload keeps a cleanup failure from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

TEST(TrackUpload, WrongImagesAreRefusedBeforeAnyQuestion)
{
    struct Case {
        std::size_t size;  // 0: the file exists but is empty
        bool missing;
        UploadResult result;
        const char* message;
    } cases[] = {
        {65535, false, UploadResult::SizeError, "Load trk file(64K bin) file size error!"},
        {65537, false, UploadResult::SizeError, "Load trk file(64K bin) file size error!"},
        {0, false, UploadResult::LoadFailed, "Load trk file(64K bin) failed!"},
        {0, true, UploadResult::LoadFailed, "Load trk file(64K bin) failed!"},
    };
    // Sizes of 65535 and 65537 give SizeError; an empty file and a missing file both give
    // LoadFailed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.missing ? " missing" : ""));
        ImageFile image(c.size);
        RecordingFrontend ui;
        // Every question would get a yes, so an empty question list shows the image was refused
        // before anything was asked.
        ui.answers = {true, true, true, true};
        Session session(ui);
        // Adding .none inside the fresh directory names a file that does not exist.
        const std::string path = c.missing ? image.path() + ".none" : image.path();
        EXPECT_EQ(UploadTrackImage(session, path), c.result);
        EXPECT_EQ(ui.messages, Lines{c.message});
        EXPECT_TRUE(ui.questions.empty());
        EXPECT_TRUE(ui.progress.empty());
    }
}

TEST(WithoutConnection, NothingIsSentAndEachReportsTheMissingPortItsOwnWay)
{
    RecordingFrontend ui;
    Session session(ui);
    // Each control command gives NoPort with no progress line and no message.
    for (const DeviceCommand* command : {&kEnableNmea, &kDisableNmea, &kGpsPowerOn, &kGpsPowerOff, &kLinkDebugFlagOn})
        EXPECT_EQ(RunDeviceCommand(session, *command), CommandResult::NoPort);
    int disconnects = 0;
    // Reboot and cold start must not run their disconnect callback when there is no port.
    EXPECT_EQ(RebootDevice(session, [&] { ++disconnects; }), CommandResult::NoPort);
    EXPECT_EQ(GpsColdStart(session, [&] { ++disconnects; }), CommandResult::NoPort);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_TRUE(ui.messages.empty());

    int collected = 0;
    // The mask callback counts its calls, and without a port it is never called.
    EXPECT_EQ(RunBuiltInTest(session, [&] { return ++collected, 0x2Bu; }).status, TestStatus::NoPort);
    EXPECT_EQ(collected, 0);  // the items keep their colours
    EXPECT_EQ(SendRawCommand(session, "A0 A2"), RawResult::NoPort);
    // The built-in test and the raw command each report the missing port with their own text, in
    // that order.
    EXPECT_EQ(ui.messages, (Lines{"Com Port Error!", "Port not enabled error!"}));

    ui.Clear();
    ui.answers = {true, true, true, true};
    // Every erase outcome is NoPort. Four access errors are shown and no confirmation is asked.
    for (EraseOutcome outcome : EraseTrackMemory(session)) EXPECT_EQ(outcome, EraseOutcome::NoPort);
    EXPECT_EQ(ui.messages, Lines(4, "COM port access error"));
    EXPECT_TRUE(ui.questions.empty());

    ui.Clear();
    ImageFile image(kTrackMemorySize);
    // A correctly sized image passes the file checks, then meets the missing port: four access
    // errors, then Com Port Error!, with the cursor set back to the arrow.
    EXPECT_EQ(UploadTrackImage(session, image.path()), UploadResult::NoPort);
    Lines expected(4, "COM port access error");
    expected.push_back("Com Port Error!");
    EXPECT_EQ(ui.messages, expected);
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
}

// A session on a bare pseudo-terminal; the test plays the device by queueing
// its answers before the procedure runs (they wait in the line until read).
class ScriptedDevice : public ::testing::Test {
protected:
    // Opens the slave end of a fresh pseudo-terminal as the session's port and marks it connected.
    // Answers queued with pty.Send wait in the line until the procedure reads them.
    void SetUp() override
    {
        session.link.activePort = OpenSerialPort(pty.slavePath(), 460800, session.link.port,
                                                 kPortRingCapacity, kPortInputAreaSize);
        ASSERT_NE(session.link.activePort, nullptr);
        session.connected = true;
    }
    void TearDown() override
    {
        CloseSerialPort(session.link.activePort);
        session.link.activePort = nullptr;
    }
    static Bytes Frame(std::uint8_t id, const Bytes& data = {})
    {
        return BuildFrame(id, data.data(), static_cast<std::uint16_t>(data.size()));
    }
    static Bytes Join(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    test::PtyPair pty;
    RecordingFrontend ui;
    Session session{ui};
};

TEST_F(ScriptedDevice, BuiltInTestFramesAndBatteryValue)
{
    const Bytes ack = Frame(0x02);
    // Answers in order: an ack with id 0x02, result 0x93 echoing the mask 2B 00 00 04, and battery
    // 0xB4 whose 2C 01 reads as 0x012C = 300.
    pty.Send(Join({ack, Frame(0x93, {0x2B, 0x00, 0x00, 0x04}), Frame(0xB4, {0x2C, 0x01, 0x07, 0x00})}));
    const TestOutcome outcome = RunBuiltInTest(session, DefaultTestMask());
    // Length 5 low byte first, id 0x13, the mask little-endian, a checksum 0x42 00 equal to the
    // payload byte sum 0x13+0x2B+0x04, then B0 B3. The battery query is its id alone, so its
    // checksum is also 0x34.
    EXPECT_EQ(pty.Receive(), Join({{0xA0, 0xA2, 0x05, 0x00, 0x13, 0x2B, 0x00, 0x00, 0x04, 0x42, 0x00, 0xB0, 0xB3},
                                   {0xA0, 0xA2, 0x01, 0x00, 0x34, 0x34, 0x00, 0xB0, 0xB3}}));
    EXPECT_EQ(outcome.status, TestStatus::Passed);
    EXPECT_EQ(outcome.lamp, TestLamp::Green);
    EXPECT_EQ(outcome.battery, 300);  // the second value (7) is not used
    EXPECT_TRUE(outcome.batteryAnswered);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
}

TEST_F(ScriptedDevice, ControlCommandFramesAndLines)
{
    struct Case {
        const DeviceCommand* command;
        Bytes frame;
        const char* line;
    } cases[] = {
        {&kEnableNmea, {0xA0, 0xA2, 0x01, 0x00, 0x15, 0x15, 0x00, 0xB0, 0xB3}, "GPS2VCOM ON..."},
        {&kDisableNmea, {0xA0, 0xA2, 0x01, 0x00, 0x16, 0x16, 0x00, 0xB0, 0xB3}, "GPS2VCOM OFF..."},
        {&kGpsPowerOn, {0xA0, 0xA2, 0x01, 0x00, 0x17, 0x17, 0x00, 0xB0, 0xB3}, "GPS PWR On..."},
        {&kGpsPowerOff, {0xA0, 0xA2, 0x01, 0x00, 0x18, 0x18, 0x00, 0xB0, 0xB3}, "GPS PWR Off..."},
        {&kLinkDebugFlagOn, {0xA0, 0xA2, 0x01, 0x00, 0x1B, 0x1B, 0x00, 0xB0, 0xB3}, "KRLink debug flag on ..."},
    };
    // Each command has a one-byte payload, so its id shows up both as the payload and as the
    // checksum.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ui.Clear();
        // An acknowledgement is queued before each run, so the command finds it waiting.
        pty.Send(Frame(0x02));
        EXPECT_EQ(RunDeviceCommand(session, *c.command), CommandResult::Acknowledged);
        EXPECT_EQ(pty.Receive(), c.frame);
        EXPECT_EQ(ui.progress, Lines{c.line});
    }
}

TEST_F(ScriptedDevice, RebootDisconnectsOnlyOnceItsLockIsGone)
{
    pty.Send(Frame(0x02));
    int disconnects = 0;
    bool busyAtDisconnect = true;
    EXPECT_EQ(RebootDevice(session,
                           [&] {
                               ++disconnects;
                               busyAtDisconnect = session.busy;
                           }),
              CommandResult::Acknowledged);
    EXPECT_EQ(pty.Receive(), (Bytes{0xA0, 0xA2, 0x01, 0x00, 0x14, 0x14, 0x00, 0xB0, 0xB3}));
    EXPECT_EQ(ui.progress, (Lines{"Reboot device...", "Device reboot OK...", "Disconnect device..."}));
    EXPECT_EQ(disconnects, 1);
    // The callback runs only after the operation lock is released, so session.busy is already
    // false inside it.
    EXPECT_FALSE(busyAtDisconnect);
}

TEST_F(ScriptedDevice, RefusedWhileAnotherOperationHoldsThePort)
{
    // While the lock is held, every service must return Refused before writing, asking or
    // reporting anything.
    OperationLock other(session);
    ASSERT_TRUE(other.acquired());
    int disconnects = 0;
    EXPECT_EQ(RunDeviceCommand(session, kEnableNmea), CommandResult::Refused);
    EXPECT_EQ(RebootDevice(session, [&] { ++disconnects; }), CommandResult::Refused);
    EXPECT_EQ(GpsColdStart(session, [&] { ++disconnects; }), CommandResult::Refused);
    EXPECT_EQ(RunBuiltInTest(session, 0x2Bu).status, TestStatus::Refused);
    EXPECT_EQ(SendRawCommand(session, "A0 A2 01 00 01 01 00 B0 B3"), RawResult::Refused);
    EXPECT_EQ(EraseTrackQuarter(session, 0), EraseOutcome::Refused);
    EXPECT_EQ(UploadTrackImage(session, "/nonexistent"), UploadResult::Refused);
    EXPECT_EQ(disconnects, 0);
    // Nothing may have reached the line.
    EXPECT_TRUE(pty.Receive(50, 200).empty());
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.questions.empty());
}

TEST_F(ScriptedDevice, EraseQuarterSendsItsFourSectors)
{
    const Bytes ack = Frame(0x02);
    // One ack for each of the four sector erases, and a single yes for the confirmation.
    pty.Send(Join({ack, ack, ack, ack}));
    ui.answers = {true};
    EXPECT_EQ(EraseTrackQuarter(session, 1), EraseOutcome::Erased);
    const Bytes sent = pty.Receive();
    // Quarter 1 erases sectors at 0x4000, 0x5000, 0x6000 and 0x7000, sent little-endian as 00 40
    // 00 00 and so on. The first checksum 0x5E is 0x1E + 0x40.
    EXPECT_EQ(sent, Join({{0xA0, 0xA2, 0x05, 0x00, 0x1E, 0x00, 0x40, 0x00, 0x00, 0x5E, 0x00, 0xB0, 0xB3},
                          Frame(0x1E, {0x00, 0x50, 0x00, 0x00}), Frame(0x1E, {0x00, 0x60, 0x00, 0x00}),
                          Frame(0x1E, {0x00, 0x70, 0x00, 0x00})}));
    EXPECT_EQ(ui.questions, Lines{"Clear Trk data?"});
    EXPECT_EQ(ui.progress, Lines{"Clearing Trk data..."});
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ScriptedDevice, RawCommandGoesOutUnframedAndIsEchoed)
{
    pty.Send(Frame(0x02));
    // The parsed bytes go out exactly as typed, without any framing added.
    EXPECT_EQ(SendRawCommand(session, "A0,A2,01,00,01,01,00,B0,B3"), RawResult::Sent);
    EXPECT_EQ(pty.Receive(), (Bytes{0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}));
    // The echo first, then the trace of the answer that was waiting.
    EXPECT_EQ(ui.trace, "\r\nT:A0,A2,01,00,01,01,00,B0,B3\r\n\r\nA0 A2 01 00 02 02 00 B0 B3 ");

    ui.Clear();
    // One character over kMaxRawCommandChars is rejected with a single message. A lone digit
    // parses to no bytes, so nothing is sent.
    EXPECT_EQ(SendRawCommand(session, std::string(kMaxRawCommandChars + 1, 'A')), RawResult::TooLong);
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(SendRawCommand(session, "7"), RawResult::NothingToSend);
    EXPECT_TRUE(pty.Receive(50, 200).empty());
    // Neither refusal echoes or traces anything.
    EXPECT_TRUE(ui.trace.empty());
}

}  // namespace
}  // namespace kr29
