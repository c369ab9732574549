// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's boot loader driven byte by byte by a plain host side: its
// menu and prompt, and a YMODEM receiver that keeps only whole, intact images.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "emulator.h"
#include "firmware/ymodem.h"
#include "sim_host.h"

namespace kr29 {
namespace {

using test::Bytes;
using test::HostPort;
using test::TempDir;

// The XMODEM/YMODEM control bytes.
constexpr std::uint8_t kAck = 0x06, kNak = 0x15, kCan = 0x18, kEot = 0x04;

Bytes Wire(const YmodemBlock& block)
{
    // A block as sent on the line: its header and data, then the CRC, high byte first.
    Bytes bytes(block.bytes.begin(), block.bytes.begin() + static_cast<std::ptrdiff_t>(block.HeadAndDataSize()));
    bytes.push_back(static_cast<std::uint8_t>(block.crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(block.crc & 0xFF));
    return bytes;
}

// 3000 bytes: two STX blocks, then eight SOH blocks, the last padded. A label at 100.
Bytes Image()
{
    Bytes image(3000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::string label = "V3.4B5678Z";
    // The label at offset 100 is read back as the firmware version once the image is kept.
    std::copy(label.begin(), label.end(), image.begin() + 100);
    return image;
}

Bytes DataBlock(const Bytes& image, int number)
{
    std::uint32_t position = 0;
    // Blocks are 1024 bytes while they end within 2048, then 128. Block 3 starts at 2048, block 4
    // at 2176, and block 10 at 2944 with 56 bytes left. The last argument is what remains of the
    // image from there.
    for (int n = 1; n < number; ++n) position += position + 1024 <= 2048 ? 1024 : 128;
    return Wire(YmodemDataBlock(image.data() + position, static_cast<std::uint16_t>(number),
                                static_cast<std::uint32_t>(image.size()) - position));
}

class SimBootLoader : public ::testing::Test {
protected:
    // Builds a boot-loader emulator with its own state directory and a 200 ms restart, then opens
    // a host port on its link. Cases that loop reset the host before the device.
    Emulator& Start(bool eotNak = false)
    {
        EmulatorOptions o;
        o.portDir = dir / "ports";
        o.stateDir = dir / "state";
        o.bootloader = true;
        o.eotNak = eotNak;
        o.restartMs = 200;
        device = std::make_unique<Emulator>(o);
        EXPECT_TRUE(device->Start()) << device->LastError();
        host = std::make_unique<HostPort>(device->LinkPath());
        return *device;
    }
    // Sends bytes and returns the answer: what came within 2 s and until the
    // line was quiet for quietMs (a busy machine may be slow to answer).
    Bytes Exchange(const Bytes& bytes, int quietMs = 120)
    {
        host->SendBytes(bytes);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        Bytes got;
        // The do-while reads at least once; an empty result means nothing came within about 2 s.
        do {
            got = host->ReadUntilQuiet(quietMs);
        } while (got.empty() && std::chrono::steady_clock::now() < end);
        return got;
    }
    // Sends bytes that must go unanswered.
    Bytes Unanswered(const Bytes& bytes)
    {
        host->SendBytes(bytes);
        // One 300 ms wait; anything read means the device answered.
        return host->ReadUntilQuiet(300);
    }
    // "1", then the first "C".
    void BeginDownload() { ASSERT_EQ(Exchange({'1'}, 100), Bytes{'C'}); }

    TempDir dir;
    std::unique_ptr<Emulator> device;
    std::unique_ptr<HostPort> host;
};

TEST_F(SimBootLoader, MenuOnAAndPromptEvery300MsAfterOne)
{
    Start();
    const Bytes menu = Exchange({'a'});
    const std::string text(menu.begin(), menu.end());
    EXPECT_NE(text.find("KR29 boot loader"), std::string::npos) << text;
    EXPECT_EQ(text.find('C'), std::string::npos) << "the menu must not pass for the prompt";

    // The boot loader gives no answer to a KRLink sync frame.
    const Bytes probe = Unanswered({0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3});
    EXPECT_TRUE(probe.empty()) << "KRLink is not spoken: " << std::string(probe.begin(), probe.end());

    // "C" at 0, 300, 600 ... ms: each read ends in the silence between two.
    host->SendBytes({'1'});
    const auto start = std::chrono::steady_clock::now();
    Bytes prompt;
    while (prompt.size() < 4 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        // 150 ms is half the prompt interval, so each read ends between two Cs; four Cs take at
        // least 900 ms.
        const Bytes got = host->ReadUntilQuiet(150);
        prompt.insert(prompt.end(), got.begin(), got.end());
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(prompt, Bytes(4, 'C'));
    EXPECT_GE(took.count(), 3 * 300);
}

TEST_F(SimBootLoader, KeepsAWholeImageAcknowledgingRepeatsAndRefusingDamage)
{
    Emulator& dev = Start();
    const Bytes original = dev.FirmwareBytes();
    const Bytes image = Image();
    BeginDownload();

    const Bytes header = Wire(YmodemHeaderBlock("Y_mode_fn", static_cast<std::uint32_t>(image.size())));
    // The first header is answered by ACK and C, the request for data. A repeated header, like a
    // repeated block 1, gets only ACK.
    EXPECT_EQ(Exchange(header), (Bytes{kAck, 'C'}));
    EXPECT_EQ(Exchange(header), Bytes{kAck}) << "block 0 again: its ACK was lost";
    EXPECT_EQ(Exchange(DataBlock(image, 1)), Bytes{kAck});
    EXPECT_EQ(Exchange(DataBlock(image, 1)), Bytes{kAck}) << "a repeat is acknowledged";
    Bytes damaged = DataBlock(image, 2);
    // The flipped bit lies in the data, so the CRC fails and the block is refused with NAK; block
    // 2 is then sent again intact.
    damaged[500] ^= 0x10;
    EXPECT_EQ(Exchange(damaged), Bytes{kNak});
    for (int n = 2; n <= 10; ++n) EXPECT_EQ(Exchange(DataBlock(image, n)), Bytes{kAck}) << "block " << n;
    EXPECT_EQ(dev.FirmwareBytes(), original) << "nothing is kept before EOT";

    EXPECT_EQ(Exchange({kEot}, 100), (Bytes{kAck, 'C'}));
    // The image kept is 3000 bytes, not the 3072 the blocks carry: the last block's padding is
    // dropped.
    EXPECT_EQ(dev.FirmwareBytes(), image) << "cut to the length of block 0, kept once the file ended";
    EXPECT_EQ(Exchange(Wire(YmodemClosingBlock())), Bytes{kAck});
    // An empty closing block ends the batch; after it nothing more is answered.
    EXPECT_TRUE(Unanswered(Wire(YmodemClosingBlock())).empty()) << "the batch is over: YMODEM has ended";
    EXPECT_TRUE(Unanswered({kEot}).empty()) << "the final EOT goes unanswered";

    // '3' leaves the boot loader. The port is created once more, and the new firmware, whose
    // version is the image's label, answers a sync.
    host->SendBytes({'3'});
    ASSERT_TRUE(dev.WaitForPortGeneration(2, 3000));
    EXPECT_EQ(dev.Identity().version, "V3.4B5678Z");
    HostPort again(dev.LinkPath());
    again.Send(0x01);
    EXPECT_EQ(again.ReadFrame(2000), Bytes{0x02}) << "the normal firmware runs again";
}

TEST_F(SimBootLoader, CancelsRatherThanKeepAnIncompleteImage)
{
    struct Case {
        const char* name;
        std::vector<int> blocks;  // data blocks sent after block 0; 0 stands for EOT
    };
    const Case cases[] = {
        {"a block out of sequence", {1, 3}},
        {"EOT before the whole image", {1, 2, 0}},
        {"a block beyond the image's end", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    const Bytes image = Image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator& dev = Start();
        const Bytes original = dev.FirmwareBytes();
        BeginDownload();
        Exchange(Wire(YmodemHeaderBlock("Y_mode_fn", static_cast<std::uint32_t>(image.size()))));
        Bytes last;
        for (int n : c.blocks) {
            // Block 10 is the last the image has; DataBlock(image, 11) would start at 3072, past
            // the image's 3000 bytes.
            Bytes block = n == 0 ? Bytes{kEot} : DataBlock(image, std::min(n, 10));
            if (n == 11) {
                // Renumbers block 10 as 11 together with its complement byte. The YMODEM CRC
                // covers only the data, so the block still passes its check.
                block[1] = 11;
                block[2] = 255 - 11;
            }
            last = Exchange(block);
        }
        // Each failure ends with two CANs, and the firmware is left as it was.
        EXPECT_EQ(last, (Bytes{kCan, kCan}));
        EXPECT_EQ(dev.FirmwareBytes(), original);
        EXPECT_TRUE(Unanswered({kEot}).empty()) << "nothing more is acknowledged";
        // The host port closes before its emulator is destroyed.
        host.reset();
        device.reset();
    }
}

TEST_F(SimBootLoader, SlowAcknowledgementsAndAFrameSentToTheMenu)
{
    EmulatorOptions o;
    o.portDir = dir / "ports";
    o.bootloader = true;
    // Block 0 is acknowledged after 400 ms and each data block after 250 ms.
    o.block0AckMs = 400;
    o.blockAckMs = 250;
    device = std::make_unique<Emulator>(o);
    ASSERT_TRUE(device->Start()) << device->LastError();
    host = std::make_unique<HostPort>(device->LinkPath());

    // A KRLink frame holds 0x01: taken as a block's start, it swallows what
    // follows at once, and the menu works again after a quiet moment.
    EXPECT_TRUE(Unanswered({0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3, 'a'}).empty());
    EXPECT_FALSE(Exchange({'a'}).empty()) << "the menu after the line was quiet";

    BeginDownload();
    const Bytes image(200, 0x3C);
    // Measures from sending to the first bytes read, plus up to 50 ms of quiet, so only lower
    // bounds are checked.
    const auto timed = [&](const Bytes& bytes) {
        const auto start = std::chrono::steady_clock::now();
        host->SendBytes(bytes);
        Bytes got;
        while (got.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
            got = host->ReadUntilQuiet(50);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return std::make_pair(got, ms);
    };
    auto [answer, ms] = timed(Wire(YmodemHeaderBlock("Y_mode_fn", 200)));
    EXPECT_EQ(answer, (Bytes{kAck, 'C'}));
    EXPECT_GE(ms, 400);
    std::tie(answer, ms) = timed(Wire(YmodemDataBlock(image.data(), 1, 200)));
    EXPECT_EQ(answer, Bytes{kAck});
    EXPECT_GE(ms, 250);
}

TEST_F(SimBootLoader, ADamagedBlockOutsideABatchGoesUnanswered)
{
    struct Case {
        const char* name;
        bool endABatchFirst;
    };
    const Case cases[] = {
        {"in the menu", false},
        {"after the batch has ended", true},
    };
    Bytes damaged = Wire(YmodemClosingBlock());
    // Flipping byte 40 breaks the closing block's CRC.
    damaged[40] ^= 0x01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        if (c.endABatchFirst) {
            BeginDownload();
            ASSERT_EQ(Exchange(Wire(YmodemClosingBlock())), Bytes{kAck});
        }
        EXPECT_TRUE(Unanswered(damaged).empty()) << "no receiver is listening to NAK it";
        EXPECT_FALSE(Exchange({'a'}).empty()) << "the menu still works";
        host.reset();
        device.reset();
    }
}

TEST_F(SimBootLoader, EotNakRefusesTheFirstEot)
{
    Emulator& dev = Start(true);
    const Bytes image(200, 0x5A);
    BeginDownload();
    Exchange(Wire(YmodemHeaderBlock("Y_mode_fn", 200)));
    EXPECT_EQ(Exchange(Wire(YmodemDataBlock(image.data(), 1, 200))), Bytes{kAck});
    // The 200 bytes go as block 1 with 128 and block 2 with the remaining 72.
    EXPECT_EQ(Exchange(Wire(YmodemDataBlock(image.data() + 128, 2, 72))), Bytes{kAck});
    // With eotNak the first EOT is refused and the second one ends the file.
    EXPECT_EQ(Exchange({kEot}), Bytes{kNak});
    EXPECT_EQ(Exchange({kEot}, 100), (Bytes{kAck, 'C'}));
    EXPECT_EQ(dev.FirmwareBytes(), image);
}

}  // namespace
}  // namespace kr29
