// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator frames on its own: its frames must be the host's byte for
// byte, each side must read the other's, and its reader must drop what is
// broken without losing the next request.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "link/link_frame.h"
#include "sim_frame.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeated(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

// These bytes vary with position (i * 7 + 3, wrapping past 255), so a dropped or reordered byte
// changes the frame.
Bytes Counting(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Builds the id followed by the data, which is the form both readers hand back.
Bytes Payload(std::uint8_t id, const Bytes& data)
{
    Bytes payload{id};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// Feeds bytes to the decoder; the payloads it completed, and where.
struct Completed {
    std::vector<Bytes> payloads;
    std::vector<std::size_t> at;
};
// at records the index of the byte that completed each payload. This lets a test check that the
// decoder finished on a frame's last byte and not earlier.
Completed DecodeAll(sim::FrameDecoder& decoder, const Bytes& bytes)
{
    Completed done;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!decoder.Take(bytes[i])) continue;
        done.payloads.push_back(decoder.Payload());
        done.at.push_back(i);
    }
    return done;
}

TEST(SimFrame, EachSideReadsTheOthersFramesByteForByte)
{
    struct Case {
        const char* name;
        std::uint8_t id;
        Bytes data;
        std::optional<Bytes> wire;  // the frame, where it is short enough to write out
    };
    // Every frame is nine bytes longer than its data: two start marks, a two-byte little-endian
    // length of id plus data, the id, the data, a two-byte checksum and two end marks. In the
    // end-mark row, 0x84 + 0x2C = 0xB0 puts an end-mark byte where the checksum's low byte goes.
    const Case cases[] = {
        {"id alone", 0x01, {}, Bytes{0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}},
        {"one data byte", 0x05, {6}, Bytes{0xA0, 0xA2, 0x02, 0x00, 0x05, 0x06, 0x0B, 0x00, 0xB0, 0xB3}},
        {"data made of the frame's marks",
         0x84,
         {0xA0, 0xA2, 0xB0, 0xB3, 0xA0, 0xA2},
         Bytes{0xA0, 0xA2, 0x07, 0x00, 0x84, 0xA0, 0xA2, 0xB0, 0xB3, 0xA0, 0xA2, 0x6B, 0x04, 0xB0, 0xB3}},
        {"checksum that reads as an end mark", 0x84, {0x2C}, Bytes{0xA0, 0xA2, 0x02, 0x00, 0x84, 0x2C, 0xB0, 0x00, 0xB0, 0xB3}},
        {"sum past 16 bits keeps its low 15", 0x84, Repeated(300, 0xFF), std::nullopt},
        {"255 data bytes: a length of 256", 0x84, Counting(255), std::nullopt},
        {"the longest payload the host takes", 0x84, Counting(kReplyBufferSize - 1), std::nullopt},
    };
    // One reader per side for all rows: each frame must also leave it ready for the next.
    auto hostParser = std::make_unique<FrameParser>();
    sim::FrameDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes simFrame = sim::EncodeFrame(c.id, c.data);
        const Bytes hostFrame = BuildFrame(c.id, c.data.data(), static_cast<std::uint16_t>(c.data.size()));
        EXPECT_EQ(simFrame, hostFrame);
        if (c.wire) {
            EXPECT_EQ(simFrame, *c.wire);
        }
        ASSERT_EQ(simFrame.size(), c.data.size() + 9);

        bool completed = false;
        for (std::size_t i = 0; i < simFrame.size(); ++i) {
            // Feed must report a finished frame only on the frame's last byte. A true reported
            // earlier, for instance at a data byte equal to a mark, fails the row.
            completed = hostParser->Feed(simFrame[i]);
            ASSERT_TRUE(!completed || i + 1 == simFrame.size()) << "the host ended the frame at byte " << i;
        }
        ASSERT_TRUE(completed) << "the host did not read the emulator's frame";
        // replyLength counts the id as well as the data.
        EXPECT_EQ(hostParser->replyLength, c.data.size() + 1);
        EXPECT_EQ(Bytes(hostParser->replyBuffer.begin(), hostParser->replyBuffer.begin() + hostParser->replyLength),
                  Payload(c.id, c.data));

        const Completed read = DecodeAll(decoder, hostFrame);
        ASSERT_EQ(read.payloads.size(), 1u) << "the emulator did not read the host's frame";
        EXPECT_EQ(read.at[0], hostFrame.size() - 1);
        EXPECT_EQ(read.payloads[0], Payload(c.id, c.data));
    }
}

TEST(SimFrame, DropsABrokenFrameAndReadsTheNextOne)
{
    // Every row ends with this intact request: id 0x05 and one data byte, 5.
    const Bytes good = BuildFrame(0x05, Bytes{5}.data(), 1);
    struct Case {
        const char* name;
        Bytes before;  // what precedes an intact request
    };
    // The last row lacks its final end mark. The good frame's first start mark therefore arrives
    // where that mark was expected, and it must begin a new frame rather than be swallowed.
    const Case cases[] = {
        {"noise", {0x00, 0x55, 0xB0, 0xB3}},
        {"second start byte wrong", {0xA0, 0x55, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}},
        {"a lone first start byte", {0xA0}},
        {"length 0", {0xA0, 0xA2, 0x00, 0x00, 0x01, 0x01, 0x00, 0xB0, 0xB3}},
        {"checksum low byte wrong", {0xA0, 0xA2, 0x01, 0x00, 0x01, 0x02, 0x00, 0xB0, 0xB3}},
        {"checksum high byte wrong", {0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x01, 0xB0, 0xB3}},
        {"a byte between checksum and end", {0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0x55, 0xB0, 0xB3}},
        {"second end byte wrong", {0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0, 0x55}},
        {"broken where the next frame starts", {0xA0, 0xA2, 0x01, 0x00, 0x01, 0x01, 0x00, 0xB0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes line = c.before;
        line.insert(line.end(), good.begin(), good.end());
        // A fresh decoder for each row, so one row's leftover state can neither help nor hurt the
        // next.
        sim::FrameDecoder decoder;
        const Completed read = DecodeAll(decoder, line);
        ASSERT_EQ(read.payloads.size(), 1u);
        EXPECT_EQ(read.payloads[0], (Bytes{0x05, 5}));
        // Completing on the very last byte shows the payload came from the appended good frame,
        // not from the broken bytes before it.
        EXPECT_EQ(read.at[0], line.size() - 1);
    }
}

}  // namespace
}  // namespace kr29
