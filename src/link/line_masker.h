// SPDX-License-Identifier: GPL-3.0-or-later
// What an anonymous trace hides on the line: the device's serial number and
// user name wherever a frame carries them (the status answer, the echoes of
// the identity writes, and the host's own writes), and where the user has
// been: every position in a downloaded log record or track point is moved by
// one offset drawn for the trace. Frames are found as the host's own parser
// finds them (bytes between the checksum and B0 B3 included); each masked
// frame keeps its length and gets the checksum that makes the host take it as
// before, so a replay of the trace runs the same way. Bytes the host never
// took as a frame (a broken length, a bad checksum) are searched for whole
// frames too, and masked where found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/link_frame.h"

namespace kr29 {

// Degrees x 10^7, as the records hold them.
struct PositionShift {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
};

// A shift far enough to hide a home: 5 to 30 degrees north or south, 30 to
// 330 degrees east.
PositionShift DrawPositionShift();

// The host's bytes go one way, the device's the other.
enum class LineSide { Host, Device };

class LineMasker {
public:
    explicit LineMasker(PositionShift shift);

    // Appends bytes of one side. They are held until Settled says they are final.
    void Take(LineSide side, const std::uint8_t* bytes, std::size_t count);
    // How many of the side's held bytes are final: everything before a frame
    // still arriving.
    std::size_t Settled(LineSide side) const;
    // Removes and returns the first count held bytes of the side, masked
    // (count at most Settled).
    std::vector<std::uint8_t> Hand(LineSide side, std::size_t count);
    // The line closed: a frame still arriving never ends; what is held is final.
    void Finish(LineSide side);

private:
    struct Stream {
        FrameParser parser;
        std::vector<std::uint8_t> held;
        bool inFrame = false;
        std::size_t frameStart = 0;  // index in held of the frame's A0
        int lastState = 0;
    };
    struct BlockRead {
        std::uint32_t address;
        std::uint16_t length;
    };

    Stream& Of(LineSide side) { return side == LineSide::Host ? host_ : device_; }
    const Stream& Of(LineSide side) const { return side == LineSide::Host ? host_ : device_; }
    void Feed(LineSide side, Stream& stream);
    void Rejected(LineSide side, Stream& stream, std::size_t end);
    // Masks in place the frame at bytes[0]: A0 A2, its length, its payload,
    // then what followed up to available (the checksum, bytes the host
    // skipped, B0 B3), and sets its checksum bytes so that the host decides on
    // it as it did on the original. A frame the host did not accept is
    // searched for whole frames inside too.
    void MaskFrame(LineSide side, std::uint8_t* bytes, std::size_t available, bool accepted);
    // Masks every whole frame found in bytes (in place).
    void MaskWholeFramesIn(LineSide side, std::uint8_t* bytes, std::size_t count);
    void MaskPayload(LineSide side, std::uint8_t* payload, std::size_t length);
    void MovePositions(std::uint8_t* data, std::size_t length);

    PositionShift shift_;
    Stream host_;
    Stream device_;
    std::deque<BlockRead> reads_;  // the host's latest block reads, newest last
};

}  // namespace kr29
