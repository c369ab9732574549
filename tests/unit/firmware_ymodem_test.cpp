// SPDX-License-Identifier: GPL-3.0-or-later
// YMODEM blocks and CRC, and the sender against scripted receivers on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "firmware/ymodem.h"
#include "support/recording_frontend.h"
#include "support/pty_pair.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Control bytes the scripted receiver sends back: 0x06 acknowledges and 0x15 asks for a resend.
constexpr std::uint8_t kAck = 0x06, kNak = 0x15;

TEST(YmodemBlocks, CrcIsXmodem)
{
    const std::string check = "123456789";
    // 0x31C3 is the well-known CRC-16/XMODEM check value for "123456789". With a zero start value,
    // all-zero data and empty input both give 0.
    EXPECT_EQ(YmodemCrc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
    const Bytes zeros(128, 0);
    EXPECT_EQ(YmodemCrc16(zeros.data(), zeros.size()), 0x0000);
    EXPECT_EQ(YmodemCrc16(nullptr, 0), 0x0000);
}

TEST(YmodemBlocks, DecimalText)
{
    EXPECT_EQ(DecimalText(0), "0");
    EXPECT_EQ(DecimalText(131072), "131072");
    EXPECT_EQ(DecimalText(4294967295u), "4294967295");
}

TEST(YmodemBlocks, ZeroBlocksCarryNameAndLengthOnly)
{
    struct Case {
        const char* name;
        YmodemBlock block;
        std::string data;  // the meaningful start of the 128 data bytes; NULs follow
    };
    // A header's data is the name, a NUL, the decimal length, then NULs up to 128 bytes. A
    // 200-character name is cut to 126 so the NUL and "7" still fit: 126 + 2 = 128.
    const Case cases[] = {
        {"header of an empty file", YmodemHeaderBlock("Y_mode_fn", 0), std::string("Y_mode_fn\0" "0", 11)},
        {"header of a full image", YmodemHeaderBlock("Y_mode_fn", 131072), std::string("Y_mode_fn\0" "131072", 16)},
        {"a name too long is cut to leave room", YmodemHeaderBlock(std::string(200, 'n'), 7),
         std::string(126, 'n') + std::string("\0" "7", 2)},
        {"closing block", YmodemClosingBlock(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const YmodemBlock& b = c.block;
        // Each zero block starts SOH, number 0 and its complement 0xFF.
        EXPECT_EQ(b.bytes[0], ymodem::kSoh);
        EXPECT_EQ(b.bytes[1], 0x00);
        EXPECT_EQ(b.bytes[2], 0xFF);
        ASSERT_EQ(b.dataSize, 128);
        std::string expected = c.data;
        expected.resize(128, '\0');
        EXPECT_EQ(std::string(b.Data(), b.Data() + 128), expected);
        EXPECT_EQ(b.crc, YmodemCrc16(b.Data(), 128));
    }
    // The closing block's data is all zero, so its CRC is 0 as well.
    EXPECT_EQ(YmodemClosingBlock().crc, 0x0000);
}

// The blocks YmodemSend makes of an image of each length, in order.
TEST(YmodemBlocks, DataBlocksByLength)
{
    struct Expected {
        std::uint8_t start;
        std::uint8_t number;
        std::size_t dataBytes;  // the rest of the block is 0x1A
    };
    struct Case {
        std::uint32_t length;
        std::vector<Expected> blocks;
    };
    // A 1024-byte STX block is used while at least 1024 bytes remain; otherwise a 128-byte SOH
    // block is used. For 2000 bytes that is one STX block, then 976 bytes in seven full SOH blocks
    // (896) and a ninth holding the last 80, padded with 0x1A.
    const Case cases[] = {
        {0, {}},
        {1, {{ymodem::kSoh, 1, 1}}},
        {1024, {{ymodem::kStx, 1, 1024}}},
        {2000,
         {{ymodem::kStx, 1, 1024},
          {ymodem::kSoh, 2, 128},
          {ymodem::kSoh, 3, 128},
          {ymodem::kSoh, 4, 128},
          {ymodem::kSoh, 5, 128},
          {ymodem::kSoh, 6, 128},
          {ymodem::kSoh, 7, 128},
          {ymodem::kSoh, 8, 128},
          {ymodem::kSoh, 9, 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes image(c.length);
        // Pattern period 251 makes each block's data differ, so a block built from the wrong
        // offset fails the comparison.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251);
        std::uint32_t position = 0;
        std::size_t index = 0;
        // Mirrors the sender's walk: the counter starts at 1, and each block advances the position
        // by its full data size.
        for (std::uint16_t counter = 1; position < c.length; ++counter, ++index) {
            ASSERT_LT(index, c.blocks.size());
            const Expected& e = c.blocks[index];
            const YmodemBlock b = YmodemDataBlock(image.data() + position, counter, c.length - position);
            EXPECT_EQ(b.bytes[0], e.start);
            EXPECT_EQ(b.bytes[1], e.number);
            EXPECT_EQ(b.bytes[2], 255 - e.number);
            const std::size_t size = e.start == ymodem::kStx ? 1024 : 128;
            ASSERT_EQ(b.dataSize, size);
            EXPECT_TRUE(std::equal(b.Data(), b.Data() + e.dataBytes, image.begin() + position));
            EXPECT_TRUE(std::all_of(b.Data() + e.dataBytes, b.Data() + size, [](std::uint8_t x) { return x == 0x1A; }));
            EXPECT_EQ(b.crc, YmodemCrc16(b.Data(), size));
            // For the last, padded block this overshoots the length, which ends the loop.
            position += b.dataSize;
        }
        // Fails if the image ran out before every expected block was made.
        EXPECT_EQ(index, c.blocks.size());
    }
}

TEST(YmodemBlocks, BlockNumbersWrapAfter255)
{
    const Bytes data(128, 0x55);
    // The number on the line is the counter modulo 256, so 256 and 512 give 0 with complement 255.
    const std::pair<std::uint16_t, std::uint8_t> cases[] = {{255, 255}, {256, 0}, {257, 1}, {511, 255}, {512, 0}};
    for (const auto& [counter, number] : cases) {
        SCOPED_TRACE(counter);
        const YmodemBlock b = YmodemDataBlock(data.data(), counter, 128);
        EXPECT_EQ(b.bytes[1], number);
        EXPECT_EQ(b.bytes[2], 255 - number);
    }
}

// What the sender put on the line, as a receiver reads it.
struct Unit {
    // Other is any single byte that starts neither a block nor an EOT. Each such byte is its own
    // unit, so stray output from the sender can be counted.
    enum class Kind { Block, Eot, Other } kind = Kind::Other;
    std::uint8_t number = 0;
    std::size_t size = 0;
    Bytes data;
    bool crcOk = false;
};

// A receiver on the pseudo-terminal's other side that answers each block and
// EOT with whatever the script says, and keeps what it saw.
class ScriptedReceiver {
public:
    using Script = std::function<Bytes(const Unit&)>;

    // The thread is started in the initialiser list. thread_ is declared last so that pty_,
    // script_, units_ and stop_ already exist when Run begins.
    ScriptedReceiver(const test::PtyPair& pty, Script script)
        : pty_(pty), script_(std::move(script)), thread_([this] { Run(); })
    {
    }
    ~ScriptedReceiver() { Stop(); }

    // Stops reading; afterwards units() is complete.
    void Stop()
    {
        // Run checks stop_ between Receive calls, so the join waits for at most the current
        // receive to return.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // units_ is written on the receiver thread without a lock, so read it only after Stop has
    // joined.
    const std::vector<Unit>& units() const { return units_; }

    std::vector<std::uint8_t> BlockNumbers() const
    {
        std::vector<std::uint8_t> numbers;
        for (const Unit& u : units_)
            if (u.kind == Unit::Kind::Block) numbers.push_back(u.number);
        return numbers;
    }
    int Count(Unit::Kind kind) const
    {
        return static_cast<int>(std::count_if(units_.begin(), units_.end(), [&](const Unit& u) { return u.kind == kind; }));
    }

private:
    // Bytes pile up in pending and whole units are cut from its front. An incomplete block waits
    // for more input, so a block split across reads is still seen as one.
    void Run()
    {
        Bytes pending;
        while (!stop_) {
            const Bytes got = pty_.Receive(2, 20);
            pending.insert(pending.end(), got.begin(), got.end());
            while (!pending.empty()) {
                Unit unit;
                std::size_t used = 1;
                if (pending[0] == ymodem::kSoh || pending[0] == ymodem::kStx) {
                    const std::size_t size = pending[0] == ymodem::kStx ? 1024 : 128;
                    // Five bytes surround the data: start byte, number, complement and two CRC
                    // bytes.
                    if (pending.size() < size + 5) break;  // the rest of the block is still coming
                    unit.kind = Unit::Kind::Block;
                    unit.number = pending[1];
                    unit.size = size;
                    unit.data.assign(pending.begin() + 3, pending.begin() + 3 + static_cast<std::ptrdiff_t>(size));
                    // The CRC is sent high byte first.
                    unit.crcOk = YmodemCrc16(unit.data.data(), size) == (pending[3 + size] << 8 | pending[4 + size]);
                    used = size + 5;
                } else if (pending[0] == ymodem::kEot) {
                    unit.kind = Unit::Kind::Eot;
                }
                // used stays 1 for an EOT or an Other byte.
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
                units_.push_back(unit);
                // The script runs on this thread and its answer goes out right after the unit is
                // taken. Answers therefore follow the order of the units the sender wrote.
                const Bytes answer = script_(unit);
                if (!answer.empty()) pty_.Send(answer);
            }
        }
    }

    const test::PtyPair& pty_;
    Script script_;
    std::vector<Unit> units_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers as a well-behaved receiver of our dialogue would, with hooks to differ.
struct Answers {
    // By default every block and EOT is acknowledged with a single ACK.
    Bytes header{kAck};
    // The count starts at 1 on a block number's first sighting and grows with each resend of it.
    std::function<Bytes(const Unit&, int)> data = [](const Unit&, int) { return Bytes{kAck}; };  // int: times seen
    std::function<Bytes(int)> eot = [](int) { return Bytes{kAck}; };                             // int: EOTs so far
    Bytes closing{kAck};
};

class YmodemSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        link.activePort = OpenSerialPort(pty.slavePath(), 460800, link.port, kPortRingCapacity,
                                         kPortInputAreaSize);
        ASSERT_NE(link.activePort, nullptr);
    }
    void TearDown() override { CloseSerialPort(link.activePort); }

    // Runs one transfer of a patterned image of length bytes against the answers.
    YmodemResult Send(std::uint32_t length, Answers answers)
    {
        image.resize(length);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
        std::map<std::uint8_t, int> seen;
        int eots = 0;
        // seen and eots are captured by reference, but receiver->Stop() joins the thread before
        // Send returns, so they outlive every call. answers is copied into the lambda.
        receiver = std::make_unique<ScriptedReceiver>(pty, [&, answers](const Unit& u) {
            if (u.kind == Unit::Kind::Eot) return answers.eot(++eots);
            if (u.kind != Unit::Kind::Block) return Bytes{};
            // Both zero blocks have number 0. The closing block's data is all zero, while the
            // header's first byte is the name's first character.
            if (u.number == 0) return u.data[0] == 0 ? answers.closing : answers.header;
            return answers.data(u, ++seen[u.number]);
        });
        const YmodemResult result = YmodemSend(link, image.data(), kFirmwareTransferName, length);
        // Gives the sender's last bytes time to reach the receiver before it stops reading.
        SleepMs(50);
        receiver->Stop();
        return result;
    }

    test::PtyPair pty;
    RecordingFrontend ui;
    Link link{ui};
    Bytes image;
    std::unique_ptr<ScriptedReceiver> receiver;
};

TEST_F(YmodemSender, WholeBatchAcknowledgedSendsEveryBlockOnceAndMovesTheGauge)
{
    // 2048 bytes make exactly two 1024-byte STX blocks.
    EXPECT_EQ(Send(2048, {}), YmodemResult::Sent);
    const auto& units = receiver->units();
    // Header, two data blocks, then the closing block.
    ASSERT_EQ(receiver->BlockNumbers(), (std::vector<std::uint8_t>{0, 1, 2, 0}));
    const YmodemBlock header = YmodemHeaderBlock("Y_mode_fn", 2048);
    EXPECT_EQ(units[0].data, Bytes(header.Data(), header.Data() + 128));
    EXPECT_EQ(units[1].data, Bytes(image.begin(), image.begin() + 1024));
    EXPECT_EQ(units[2].data, Bytes(image.begin() + 1024, image.end()));
    for (const Unit& u : units) EXPECT_TRUE(u.kind != Unit::Kind::Block || u.crcOk);
    EXPECT_EQ(units[3].kind, Unit::Kind::Eot);
    // units[4] is the closing block, between the two EOTs.
    EXPECT_EQ(units[5].kind, Unit::Kind::Eot) << "one more EOT after the closing block";
    EXPECT_EQ(units.size(), 6u);
    // 0 at the start, 0 for the first block, 50 for the second, 100 only at the end.
    EXPECT_EQ(ui.firmware.history, (std::vector<long>{0, 0, 50, 100}));
    // The frontend's event pump ran at least four times during the transfer.
    EXPECT_GE(ui.pumps, 4);
}

TEST_F(YmodemSender, ScriptedReceivers)
{
    struct Case {
        const char* name;
        std::uint32_t length;
        Answers answers;
        YmodemResult result;
        std::vector<std::uint8_t> blocks;  // block numbers on the line, in order
        int eots;
    };
    Answers eotNak;
    // A NAK on the first EOT gets a second EOT. With the EOT after the closing block, that makes
    // three.
    eotNak.eot = [](int n) { return n == 1 ? Bytes{kNak} : Bytes{kAck}; };
    Answers tenNaks;
    // Block 2 is always refused. It goes out ten times in all, and the sender stops without any
    // EOT or closing block.
    tenNaks.data = [](const Unit& u, int) { return u.number == 2 ? Bytes{kNak} : Bytes{kAck}; };
    Answers promptAfterHeader;
    // The header is acknowledged and then followed by a 'C'.
    promptAfterHeader.header = {kAck, 'C'};
    Answers promptBeforeAck;
    promptBeforeAck.data = [](const Unit&, int) { return Bytes{'C', kAck}; };
    // An extra ACK after block 1, then block 2 is damaged: the extra ACK must not pass for block 2's.
    Answers lateAck;
    // The receiver sends two ACKs for block 1 and NAKs the first copy of block 2. Block 2
    // appearing twice in the expected order shows the second ACK was not taken as block 2's
    // answer. 3072 bytes make three blocks.
    lateAck.data = [](const Unit& u, int seen) {
        if (u.number == 1) return Bytes{kAck, kAck};
        if (u.number == 2 && seen == 1) return Bytes{kNak};
        return Bytes{kAck};
    };
    Answers promptOnly;
    // The header is never acknowledged, only answered with 'C'. The header goes out
    // ymodem::kUncountedRepeatLimit times before the sender gives up.
    promptOnly.header = {'C'};
    const Case cases[] = {
        {"NAK on the first EOT gets a second EOT", 300, eotNak, YmodemResult::Sent, {0, 1, 2, 3, 0}, 3},
        {"ten NAKs on a data block give up without EOT", 3000, tenNaks, YmodemResult::Failed,
         {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0},
        {"the C after block 0's ACK is no answer to block 1", 2048, promptAfterHeader, YmodemResult::Sent, {0, 1, 2, 0}, 2},
        {"a C before a data block's ACK is skipped", 2048, promptBeforeAck, YmodemResult::Sent, {0, 1, 2, 0}, 2},
        {"a late ACK is not taken for the next block's answer", 3072, lateAck, YmodemResult::Sent, {0, 1, 2, 2, 3, 0}, 2},
        {"a receiver that only says C is given up", 10, promptOnly, YmodemResult::Failed,
         std::vector<std::uint8_t>(ymodem::kUncountedRepeatLimit, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(c.length, c.answers), c.result);
        EXPECT_EQ(receiver->BlockNumbers(), c.blocks);
        EXPECT_EQ(receiver->Count(Unit::Kind::Eot), c.eots);
        // In every case the sender wrote nothing but blocks and EOTs.
        EXPECT_EQ(receiver->Count(Unit::Kind::Other), 0);
        SleepMs(20);
        // Drains whatever is left on both sides so the next case's receiver and sender start
        // clean.
        pty.Receive(5, 50);  // nothing of this case left for the next
        ResetRxBuffer(link.activePort);
    }
}

TEST_F(YmodemSender, NoAnswerAtAllGivesUpAfterTenHeaders)
{
    Answers silent;
    // An empty answer makes the receiver stay silent after each header.
    silent.header = {};
    const auto start = MonotonicMs();
    EXPECT_EQ(Send(100, silent), YmodemResult::Failed);
    EXPECT_EQ(receiver->BlockNumbers(), std::vector<std::uint8_t>(10, 0));
    // Each wait is about half a second, whatever the nominal 20 s.
    const auto elapsed = MonotonicMs() - start;
    // Ten header tries at about half a second each give the 5 s lower and 10 s upper bounds.
    EXPECT_GE(elapsed, 10 * 500);
    EXPECT_LT(elapsed, 10 * 1000);
    // The gauge is set to 0 at the start and never moves, since no data block was acknowledged.
    EXPECT_EQ(ui.firmware.history, std::vector<long>{0}) << "the gauge keeps what it showed";
}

TEST(YmodemSenderWithoutPort, EveryWriteComplainsAndTheHeaderPhaseGivesUp)
{
    RecordingFrontend ui;
    // No port is opened on this link.
    Link link(ui);
    const Bytes image(10, 1);
    EXPECT_EQ(YmodemSend(link, image.data(), kFirmwareTransferName, 10), YmodemResult::Failed);
    // Ten header tries: the block and each CRC byte complain.
    EXPECT_EQ(ui.messages, std::vector<std::string>(30, "Y mode Error, port not ready "));
    std::uint8_t byte = 0;
    // After the failed send, reading a byte from the portless link also fails.
    EXPECT_FALSE(ReceiveByteTimed(link, byte, 5000));
}

}  // namespace
}  // namespace kr29
