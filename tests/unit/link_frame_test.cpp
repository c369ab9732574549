// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "link/link_frame.h"
#include "support/recording_frontend.h"
#include "support/pty_pair.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The expected values are the byte sum cut to its low 15 bits: 200 bytes of FF sum to 51000 =
// 0xC738, which loses bit 15 to give 0x4738; 300 sum to 76500, which past 16 bits leaves 10964 =
// 0x2AD4.
TEST(FrameChecksum, SumOfBytesLow15Bits)
{
    const Bytes ff(200, 0xFF);  // 51000 = 0xC738 -> 0x4738
    EXPECT_EQ(FrameChecksum(ff.data(), 200), 0x4738);
    const Bytes one{0x05, 0x06};
    EXPECT_EQ(FrameChecksum(one.data(), 2), 0x0B);
    EXPECT_EQ(FrameChecksum(nullptr, 0), 0);
    const Bytes wraps(300, 0xFF);  // 76500 wraps in 16 bits to 10964 = 0x2AD4
    EXPECT_EQ(FrameChecksum(wraps.data(), 300), 0x2AD4);
}

// A frame is A0 A2, a little-endian length counting the id and its data, the id, the data, the
// checksum of id and data little-endian, then B0 B3; id 05 with data 06 gives length 2 and
// checksum 0x0B.
TEST(FrameBuilding, BuildFrameMatchesTheWireExamples)
{
    EXPECT_EQ(BuildFrame(0x01, nullptr, 0), (Bytes{0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}));
    const Bytes six{6};
    EXPECT_EQ(BuildFrame(0x05, six.data(), 1), (Bytes{0xA0, 0xA2, 0x02, 0x00, 0x05, 0x06, 0x0B, 0x00, 0xB0, 0xB3}));
}

struct ParseCase {
    const char* name;
    Bytes input;
    int completes;  // frames reported complete
    int id;         // ReplyBuffer[0] after, when completes > 0
    std::uint16_t length;
    std::uint16_t ecks, ea0, elen;
    std::uint16_t skipped = 0, eend = 0;  // the counters the summary does not show
};

// An acknowledgement: id 02 with no data, so length 1 and checksum 2; it is the frame that must
// still be found after each kind of trouble.
const Bytes kAck{0xA0, 0xA2, 0x01, 0x00, 0x02, 0x02, 0x00, 0xB0, 0xB3};

TEST(FrameParser, AcceptsAndRejectsAsTheCountersSay)
{
    // The length 0x0100 has a zero low byte; the checksum is 0x84 plus 0+1+...+254, that is 132 +
    // 32385 = 32517 = 0x7F05, under bit 15, so the mask changes nothing.
    Bytes big{0xA0, 0xA2, 0x00, 0x01, 0x84};  // length 256: id + 255 data bytes
    std::uint16_t sum = 0x84;
    for (int i = 0; i < 255; ++i) {
        big.push_back(static_cast<std::uint8_t>(i));
        sum = static_cast<std::uint16_t>(sum + i);
    }
    sum &= 0x7FFF;
    big.insert(big.end(), {static_cast<std::uint8_t>(sum & 0xFF), static_cast<std::uint8_t>(sum >> 8), 0xB0, 0xB3});

    // In the A0 A0 case the second A0 stands where A2 is due, so ea0 counts it and the
    // acknowledgement behind it is lost; after length 0, 0x33 is hunted past; skipped and eend are
    // set only where bytes fall before B0 or between B0 and B3.
    const ParseCase cases[] = {
        {"acknowledgement", kAck, 1, 2, 1, 0, 0, 0},
        {"stray bytes before a frame are hunted through", Cat({{0x00, 0x55}, kAck}), 1, 2, 1, 0, 0, 0},
        {"A0 A0 loses the frame and counts Ea0", Cat({{0xA0}, kAck}), 0, 0, 0, 0, 1, 0},
        {"length 0 counts Elen, then the next frame is found",
         Cat({{0xA0, 0xA2, 0x00, 0x00, 0x33}, kAck}), 1, 2, 1, 0, 0, 1},
        {"wrong checksum low byte", {0xA0, 0xA2, 0x01, 0x00, 0x02, 0x03, 0x00, 0xB0, 0xB3}, 0, 0, 0, 1, 0, 0},
        {"wrong checksum high byte", {0xA0, 0xA2, 0x01, 0x00, 0x02, 0x02, 0x01, 0xB0, 0xB3}, 0, 0, 0, 1, 0, 0},
        {"garbage before B0 is skipped", {0xA0, 0xA2, 0x01, 0x00, 0x02, 0x02, 0x00, 0x11, 0x22, 0xB0, 0xB3}, 1, 2, 1, 0,
         0, 0, 2, 0},
        {"garbage between B0 and B3 rejects", {0xA0, 0xA2, 0x01, 0x00, 0x02, 0x02, 0x00, 0xB0, 0x55, 0xB3}, 0, 0, 0, 0,
         0, 0, 0, 1},
        {"255 data bytes (length a multiple of 256)", big, 1, 0x84, 256, 0, 0, 0},
        {"two frames in a row", Cat({kAck, BuildFrame(0x86, reinterpret_cast<const std::uint8_t*>("V1"), 2)}), 2, 0x86, 3,
         0, 0, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameParser parser;
        int completes = 0;
        for (std::uint8_t b : c.input) completes += parser.Feed(b) ? 1 : 0;
        EXPECT_EQ(completes, c.completes);
        if (c.completes > 0) {
            EXPECT_EQ(parser.replyBuffer[0], c.id);
            EXPECT_EQ(parser.replyLength, c.length);
        }
        EXPECT_EQ(parser.stats.ecks, c.ecks);
        EXPECT_EQ(parser.stats.ea0, c.ea0);
        EXPECT_EQ(parser.stats.elen, c.elen);
        EXPECT_EQ(parser.stats.skipped, c.skipped);
        EXPECT_EQ(parser.stats.eend, c.eend);
        // Accepted or rejected, every case ends back in state 0, so no partial frame carries over.
        EXPECT_EQ(parser.state, 0);
    }
}

// The head announces 0x7FFF = 32767 payload bytes; the parser stays in state 4 for
// kReplyBufferSize bytes and falls to state 0 on the next, touching no error counter, and the
// acknowledgement after it still parses.
TEST(FrameParser, PayloadBeyond32764BytesIsDroppedWithoutACounter)
{
    FrameParser parser;
    const Bytes head{0xA0, 0xA2, 0xFF, 0x7F};  // 32767 payload bytes announced
    for (std::uint8_t b : head) parser.Feed(b);
    for (std::size_t i = 0; i < kReplyBufferSize; ++i) EXPECT_FALSE(parser.Feed(0x11));
    EXPECT_EQ(parser.state, 4);
    EXPECT_FALSE(parser.Feed(0x11));  // the 32765th payload byte
    EXPECT_EQ(parser.state, 0);
    EXPECT_EQ(parser.stats.ecks + parser.stats.ea0 + parser.stats.elen, 0);
    int done = 0;
    for (std::uint8_t b : kAck) done += parser.Feed(b);
    EXPECT_EQ(done, 1);

    // The largest payload that fits is accepted.
    Bytes data(kReplyBufferSize - 1, 0x01);
    Bytes frame = BuildFrame(0x84, data.data(), static_cast<std::uint16_t>(data.size()));
    done = 0;
    for (std::uint8_t b : frame) done += parser.Feed(b);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(parser.replyLength, kReplyBufferSize);
}

// A frame with 4 data bytes moves the gauge by 5, one step per id and data byte; once the tag is 1
// the same frame leaves it at 5.
TEST(FrameParser, UartGaugeStepsPerPayloadByteOnlyWithTagZero)
{
    Gauge gauge{GaugeId::Uart, 0, 100, 0};
    FrameParser parser;
    parser.uartGauge = &gauge;
    const Bytes data{1, 2, 3, 4};
    for (std::uint8_t b : BuildFrame(0x84, data.data(), 4)) parser.Feed(b);
    EXPECT_EQ(gauge.progress, 5);
    gauge.tag = 1;
    for (std::uint8_t b : BuildFrame(0x84, data.data(), 4)) parser.Feed(b);
    EXPECT_EQ(gauge.progress, 5);
}

// Opens the pseudo-terminal's slave side as the link's port at 460800 baud; tests see sent bytes
// through pty.Receive and feed replies through pty.Send.
class LinkOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        link.activePort = OpenSerialPort(pty.slavePath(), 460800, link.port, kPortRingCapacity,
                                         kPortInputAreaSize);
        ASSERT_NE(link.activePort, nullptr);
    }
    void TearDown() override { CloseSerialPort(link.activePort); }

    test::PtyPair pty;
    RecordingFrontend ui;
    Link link{ui};
};

TEST_F(LinkOverPty, SendersPutTheExactBytesOnTheWire)
{
    SendCommand(link.activePort, 0x01);
    EXPECT_EQ(pty.Receive(), (Bytes{0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}));
    SendCommandByte(link.activePort, 0x05, 6);
    EXPECT_EQ(pty.Receive(), (Bytes{0xA0, 0xA2, 0x02, 0x00, 0x05, 0x06, 0x0B, 0x00, 0xB0, 0xB3}));
    SendCommandByte(link.activePort, 0xFF, 0xFF);  // sum 510 carries into the high byte
    EXPECT_EQ(pty.Receive(), (Bytes{0xA0, 0xA2, 0x02, 0x00, 0xFF, 0xFF, 0xFE, 0x01, 0xB0, 0xB3}));
    const Bytes data{0, 0, 0, 0, 0, 0x10};
    EXPECT_TRUE(SendFrame(link.activePort, 0x04, data.data(), 6));
    EXPECT_EQ(pty.Receive(), (Bytes{0xA0, 0xA2, 0x07, 0x00, 0x04, 0, 0, 0, 0, 0, 0x10, 0x14, 0x00, 0xB0, 0xB3}));
}

// The status frame comes first and is passed over for its id; framesSeen counts it along with the
// acknowledgement that ends the wait.
TEST_F(LinkOverPty, WaitSkipsOtherIdsAndCountsFramesSeen)
{
    const Bytes status(16, 0);
    pty.Send(Cat({BuildFrame(0x85, status.data(), 16), kAck}));
    EXPECT_TRUE(WaitForReply(link, 0x02, 500));
    EXPECT_EQ(link.parser.stats.framesSeen, 2u);
    EXPECT_EQ(link.parser.replyBuffer[0], 2);
}

// Five bytes stop right after the id, so the first wait times out with the parser in state 5; the
// second wait goes on from that state, and the frame completes.
TEST_F(LinkOverPty, FrameSplitAcrossTwoWaitsIsCompletedByTheSecond)
{
    pty.Send(Bytes(kAck.begin(), kAck.begin() + 5));
    EXPECT_FALSE(WaitForReply(link, 0x02, 20));
    EXPECT_EQ(link.parser.state, 5);  // the parser stays inside the frame
    pty.Send(Bytes(kAck.begin() + 5, kAck.end()));
    EXPECT_TRUE(WaitForReply(link, 0x02, 500));
}

// The pause lets both frames arrive before the first wait, which stops at the acknowledgement; the
// 0x86 frame stays held, so a wait of count 0 finds it.
TEST_F(LinkOverPty, BytesAfterTheAcceptedFrameStayForTheNextWait)
{
    pty.Send(Cat({kAck, BuildFrame(0x86, reinterpret_cast<const std::uint8_t*>("X"), 1)}));
    SleepMs(20);
    EXPECT_TRUE(WaitForReply(link, 0x02, 100));
    EXPECT_TRUE(WaitForReply(link, 0x86, 0));
}

// A count of 15 gives readChunkSize 10 and 16 gives 128; count 0 still runs one read cycle and
// returns within 50 ms.
TEST_F(LinkOverPty, ChunkSizeFollowsTheWaitCountAndCountZeroIsOneCycle)
{
    WaitForReply(link, 0x02, 15);
    EXPECT_EQ(link.activePort->readChunkSize, 10);
    WaitForReply(link, 0x02, 16);
    EXPECT_EQ(link.activePort->readChunkSize, 128);

    const auto start = MonotonicMs();
    EXPECT_FALSE(ReceiveReply(link, 0x02, 0));
    EXPECT_LT(MonotonicMs() - start, 50);

    // Events are dispatched every 200 cycles of a wait.
    ui.pumps = 0;
    WaitForReply(link, 0x02, 450);
    EXPECT_EQ(ui.pumps, 2);
}

// Offsets count from the first data byte after the id: 2C 01 00 00 reads as 300, 39 30 00 00 at
// offset 8 as 12345, and text stops at its zero or at the length given, 2 giving "An".
TEST_F(LinkOverPty, ReplyFieldsReadLittleEndianAndTextStopsAtZeroOrFrameEnd)
{
    const Bytes status{0x2C, 0x01, 0, 0, 0, 0, 0x20, 0, 0x39, 0x30, 0, 0, 'A', 'n', 'n', 'a', 0};
    pty.Send(BuildFrame(0x85, status.data(), static_cast<std::uint16_t>(status.size())));
    ASSERT_TRUE(WaitForReply(link, 0x85, 500));
    EXPECT_EQ(ReplyU32(link, 0), 300u);
    EXPECT_EQ(ReplyU32(link, 4), 2097152u);
    EXPECT_EQ(ReplyU32(link, 8), 12345u);
    EXPECT_EQ(ReplyText(link, 12, 18), "Anna");
    EXPECT_EQ(ReplyText(link, 12, 2), "An");

    const Bytes noZero{'V', '1', '.', '0'};  // text up to the frame's end, not beyond
    pty.Send(BuildFrame(0x86, noZero.data(), 4));
    ASSERT_TRUE(WaitForReply(link, 0x86, 500));
    EXPECT_EQ(ReplyText(link, 0, 32), "V1.0");
}

}  // namespace
}  // namespace kr29
