// SPDX-License-Identifier: GPL-3.0-or-later
// Serial number and username writes, their checks and the device's echo; the PK size.
#include <gtest/gtest.h>

#include "device/identity.h"
#include "support/recording_frontend.h"
#include "unit/scripted_device.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using test::ScriptedDevice;
using Reply = ScriptedDevice::Reply;

// Wraps data in a kQuerySet frame; the length is cast to 16 bits, so data must stay under 65536
// bytes.
Bytes FrameOf(const std::vector<std::uint8_t>& data)
{
    return BuildFrame(msg::kQuerySet, data.data(), static_cast<std::uint16_t>(data.size()));
}

TEST(IdentityFrames, SerialNumberAndUsername)
{
    // Reading the expected bytes: A0 A2 start, length 6 low byte first, 05 02 then 123456789 =
    // 0x075BCD15 as four bytes low first, then the data's byte sum 0x14B low first, then B0 B3.
    EXPECT_EQ(FrameOf(SerialNumberFrameData(123456789)),
              (Bytes{0xA0, 0xA2, 0x06, 0x00, 0x05, 0x02, 0x15, 0xCD, 0x5B, 0x07, 0x4B, 0x01, 0xB0, 0xB3}));
    // Length 0x12 = 18 data bytes: 05 03, the three letters, then 13 zeros; the checksum is
    // 05+03+41+42+43 = 0xCE.
    Bytes abc = {0xA0, 0xA2, 0x12, 0x00, 0x05, 0x03, 0x41, 0x42, 0x43};
    abc.insert(abc.end(), 13, 0x00);
    abc.insert(abc.end(), {0xCE, 0x00, 0xB0, 0xB3});
    EXPECT_EQ(FrameOf(UsernameFrameData("ABC")), abc);
    // Offset 16 of the data stays 0 even for the longest name.
    EXPECT_EQ(UsernameFrameData("ABCDEFGHIJKLMNO").back(), 0);
}

// Each case gives the expected result and message; a too-long number, a non-number and a negative
// number each get their own message.
TEST(IdentityChecks, SerialNumberText)
{
    struct Case {
        const char* typed;
        bool ok;
        std::uint32_t value;
        const char* message;
    } cases[] = {
        {"000000042", true, 42, ""},
        {"999999999", true, 999999999, ""},
        {"0", true, 0, ""},
        {"1234567890", false, 0, "SNO format Error!"},
        {"", false, 0, "\"\" is not a whole number"},
        {"12a", false, 0, "\"12a\" is not a whole number"},
        {"-1", false, 0, "SNO format Error(0~999999999)!"},
    };
    // The parsed value is compared only for accepted texts, since it is not checked on failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::uint32_t value = 0;
        std::string message;
        EXPECT_EQ(CheckSerialNumberText(c.typed, value, message), c.ok);
        EXPECT_EQ(message, c.message);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(IdentityChecks, UsernameTextAndBlanks)
{
    std::string message;
    // Blanks inside the text are removed as well as at its ends.
    EXPECT_EQ(RemoveBlanks(" Big Lap "), "BigLap");
    EXPECT_TRUE(CheckUsernameText("ABCDEFGHIJKLMNO", message));
    // Both the empty name and one of 16 characters fail with the same message, so 1 to 15
    // characters are allowed.
    for (const char* bad : {"", "ABCDEFGHIJKLMNOP"}) {
        EXPECT_FALSE(CheckUsernameText(bad, message));
        EXPECT_EQ(message, "Username format Error(1~15 char)!");
    }
}

TEST(IdentityChecks, PkSizeTakesOneTo31Kb)
{
    RecordingFrontend ui;
    Session session(ui);
    // "8" is taken as kilobytes: 8 × 1024 = 8192 bytes, with one progress line and one message.
    EXPECT_TRUE(SetPkSize(session, "8"));
    EXPECT_EQ(session.logBlockSize, 8192);
    EXPECT_EQ(ui.progress, Lines{"PKSIZE8KB"});
    EXPECT_EQ(ui.messages, Lines{"32"});
    EXPECT_TRUE(SetPkSize(session, "31"));
    // 31 × 1024 = 31744, the largest size taken.
    EXPECT_EQ(session.logBlockSize, 31744);

    ui.Clear();
    // Every rejected text leaves logBlockSize at the last good value and posts no progress line,
    // only a message.
    for (const char* bad : {"0", "32", "64", "-1"}) {
        EXPECT_FALSE(SetPkSize(session, bad));
    }
    EXPECT_FALSE(SetPkSize(session, "8x"));
    EXPECT_EQ(ui.messages, (Lines{"PK size must be 1 to 31 KB!", "PK size must be 1 to 31 KB!",
                                  "PK size must be 1 to 31 KB!", "PK size must be 1 to 31 KB!",
                                  "\"8x\" is not a whole number"}));
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_EQ(session.logBlockSize, 31744);
}

// A device whose echo the test chooses.
class IdentityWriteTest : public ::testing::Test {
protected:
    // Builds a device that answers each request with the replies chosen by answer, ignoring its
    // second argument, and opens its port at 460800 baud; a failed ASSERT here ends only Start.
    void Start(std::function<std::vector<Reply>(const Bytes&)> answer)
    {
        device = std::make_unique<ScriptedDevice>([answer](const Bytes& p, int) { return answer(p); });
        session.link.activePort =
            OpenSerialPort(device->path(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
        ASSERT_NE(session.link.activePort, nullptr);
    }
    void TearDown() override { CloseSerialPort(session.link.activePort); }

    RecordingFrontend ui;
    // Declared after ui, so ui is built first and outlives the session that refers to it.
    Session session{ui};
    std::unique_ptr<ScriptedDevice> device;
};

TEST_F(IdentityWriteTest, SerialNumberIsTakenOnlyWhenEchoed)
{
    Bytes echo;  // the serial number the device says it holds; empty: the one sent
    Start([&](const Bytes& p) {
        // Bytes 2 to 5 of the request are the serial number after 05 02, so by default the echo
        // repeats what was sent.
        const Bytes data = echo.empty() ? Bytes(p.begin() + 2, p.begin() + 6) : echo;
        return std::vector<Reply>{{0, ScriptedDevice::Frame(0x82, data)}};
    });
    session.deviceInfo.serialNumber = 12345;

    // Blanks are stripped and the cleaned text is written back to the field before it is sent.
    std::string field = " 000 000 042";
    EXPECT_EQ(UpdateSerialNumber(session, field), IdentityResult::Updated);
    EXPECT_EQ(field, "000000042");
    EXPECT_EQ(session.deviceInfo.serialNumber, 42);
    EXPECT_EQ(ui.progress, Lines{"Device Serial Number updated successfully."});
    EXPECT_EQ(device->Requests().back(), (Bytes{0x05, 0x02, 42, 0, 0, 0}));

    ui.Clear();
    // 0x085BCD15 differs from 123456789 only in its top byte; the mismatch keeps the old serial
    // number 42.
    echo = {0x15, 0xCD, 0x5B, 0x08};  // one byte off
    field = "123456789";
    EXPECT_EQ(UpdateSerialNumber(session, field), IdentityResult::NotUpdated);
    EXPECT_EQ(ui.progress, Lines{"Device Serial Number updated unsuccessfully!"});
    EXPECT_EQ(session.deviceInfo.serialNumber, 42);

    ui.Clear();
    // Bad input must not reach the device: the request count stays the same and the cursor is back
    // to the arrow.
    const std::size_t sent = device->Requests().size();
    field = "1234567890";
    EXPECT_EQ(UpdateSerialNumber(session, field), IdentityResult::BadInput);
    EXPECT_EQ(ui.messages, Lines{"SNO format Error!"});
    EXPECT_EQ(device->Requests().size(), sent);
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
}

TEST_F(IdentityWriteTest, UsernameEchoMustHoldTheWholeName)
{
    Bytes echo;
    Start([&](const Bytes& p) {
        Bytes data = echo;
        if (echo.empty()) {
            // By default the echo copies the name up to its first zero byte, then appends a zero
            // and two further bytes.
            for (std::size_t i = 2; i < p.size() && p[i] != 0; ++i) data.push_back(p[i]);
            data.insert(data.end(), {0, 0x55, 0x66});  // anything after the name does not matter
        }
        return std::vector<Reply>{{0, ScriptedDevice::Frame(0x83, data)}};
    });

    std::string field = "Big Lap";
    EXPECT_EQ(UpdateUsername(session, field), IdentityResult::Updated);
    EXPECT_EQ(field, "BigLap");
    EXPECT_EQ(session.deviceInfo.username, "BigLap");
    EXPECT_EQ(ui.progress, Lines{"Username updated successfully."});

    // An echo shorter than the name: what the last frame left in the buffer
    // behind it ("BigLap") must not count.
    ui.Clear();
    // Only "Big" is echoed, which is a prefix of the name and must still count as a failure.
    echo = {'B', 'i', 'g'};
    field = "BigLap";
    EXPECT_EQ(UpdateUsername(session, field), IdentityResult::NotUpdated);
    EXPECT_EQ(ui.progress, Lines{"Username updated unsuccessfully!"});

    ui.Clear();
    field = "ABCDEFGHIJKLMNOP";
    // A 16-character name is refused before sending and the stored username stays as it was.
    EXPECT_EQ(UpdateUsername(session, field), IdentityResult::BadInput);
    EXPECT_EQ(ui.messages, Lines{"Username format Error(1~15 char)!"});
    EXPECT_EQ(session.deviceInfo.username, "BigLap");
}

TEST_F(IdentityWriteTest, NoEchoAndNoPort)
{
    // With no replies at all, the write ends in Timeout.
    Start([](const Bytes&) { return std::vector<Reply>{}; });
    std::string field = "7";
    EXPECT_EQ(UpdateSerialNumber(session, field), IdentityResult::Timeout);
    EXPECT_EQ(ui.progress, Lines{"Timeout Error"});

    // With the port closed and cleared, both writes report NoPort, each posting "Com Port Error!".
    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;
    ui.Clear();
    EXPECT_EQ(UpdateUsername(session, field), IdentityResult::NoPort);
    EXPECT_EQ(UpdateSerialNumber(session, field), IdentityResult::NoPort);
    EXPECT_EQ(ui.messages, (Lines{"Com Port Error!", "Com Port Error!"}));
}

}  // namespace
}  // namespace kr29
