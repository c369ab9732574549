// SPDX-License-Identifier: GPL-3.0-or-later
// What an anonymous trace hides on the line: the device's serial number and
// user name, and where the user has been. Three nets, each over every byte
// that passes, whatever the host's parser made of it:
//  - Frame heads: wherever A0 A2, two length bytes and an id that carries the
//    identity or positions (85 status, 82 and 83 echoes, 84 block answers,
//    the host's 05 02 and 05 03 writes) stand, the fields behind them are
//    masked at their places: the serial number becomes 0, the user name x's,
//    every position of a block's records is moved by one offset drawn for the
//    trace. A frame the host took ends at its length; one it did not (a length
//    cut short, a stray A0 in front, skipped after a lost B0, across the end
//    of a refused frame) reaches as far as its layout, or the next A0 A2.
//  - What was learned from them: the serial number's bytes and text, the user
//    name and each raw position, masked wherever else they turn up.
//  - Text: every number followed by a hemisphere letter (N S E W), as NMEA
//    sentences carry positions, is moved by the same offset, and a sentence's
//    checksum made right again.
// Last, the host's parser is run over the raw and the masked bytes side by
// side: a masked byte that would change what it decides (a start, a length, a
// checksum, an end) is set so that it decides as before, so a replay of the
// trace runs the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "link/link_frame.h"

namespace kr29 {

// Degrees x 10^7, as the records hold them.
struct PositionShift {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
};

// A shift far enough to hide a home: 5 to 30 degrees north or south, 30 to
// 180 degrees east or west.
PositionShift DrawPositionShift();

// The host's bytes go one way, the device's the other.
enum class LineSide { Host, Device };

class LineMasker {
public:
    explicit LineMasker(PositionShift shift);

    // Appends bytes of one side. They are held until Settled says they are final.
    void Take(LineSide side, const std::uint8_t* bytes, std::size_t count);
    // How many of the side's held bytes are final: everything before a frame
    // or a line of text still arriving, or a part of something to be masked.
    std::size_t Settled(LineSide side) const;
    // Removes and returns the first count held bytes of the side, masked
    // (count at most Settled).
    std::vector<std::uint8_t> Hand(LineSide side, std::size_t count);
    // The line closed: what is held is final, masked as far as it goes.
    void Finish(LineSide side);

private:
    // A frame head A0 A2 len id with an id that carries identity or positions.
    struct Head {
        std::size_t start;   // index in held of its A0
        std::size_t extent;  // payload bytes its layout covers
    };
    struct Stream {
        std::vector<std::uint8_t> raw;   // as taken
        std::vector<std::uint8_t> held;  // as it will be written
        FrameParser parser;              // the host's parser over raw, as bytes come
        bool inFrame = false;
        std::size_t frameStart = 0;  // index in held of the frame's A0
        std::deque<Head> heads;      // not masked yet, oldest first
        std::optional<std::size_t> textStart;  // the printable text still arriving
        bool finished = false;                 // Finish since the last Take
        // The host's parser over what was handed out, raw and masked.
        FrameParser handedRaw;
        FrameParser handedMasked;
        std::optional<std::size_t> resetAt;  // where the line closed: the parsers start again
    };
    struct BlockRead {
        std::uint32_t address;
        std::uint16_t length;
    };

    Stream& Of(LineSide side) { return side == LineSide::Host ? host_ : device_; }
    const Stream& Of(LineSide side) const { return side == LineSide::Host ? host_ : device_; }
    void Feed(LineSide side, Stream& stream);
    std::size_t LayoutExtent(LineSide side, std::uint8_t id, std::size_t length) const;
    // Masks the heads that are due: all of them when the line closed.
    void MaskDueHeads(LineSide side, Stream& stream, bool all);
    // Masks the payload at held[at] of length bytes (fewer when the bytes end).
    void MaskPayload(LineSide side, Stream& stream, std::size_t at, std::size_t length);
    void MovePositions(Stream& stream, std::size_t at, std::size_t length);
    void MaskText(Stream& stream, std::size_t begin, std::size_t end);
    // The learned identity wherever it stands in held[0, count).
    void MaskLearned(LineSide side, Stream& stream, std::size_t count);
    // Keeps the host's decisions on held[0, count) as they were on raw.
    void KeepVerdicts(Stream& stream, std::size_t count);
    // Held bytes at the end that may begin something learned.
    std::size_t LearnedPrefixAtEnd(const Stream& stream) const;
    void LearnSerial(const std::uint8_t* bytes);
    void LearnName(const std::uint8_t* bytes, std::size_t length);

    PositionShift shift_;
    Stream host_;
    Stream device_;
    std::deque<BlockRead> reads_;  // the host's latest block reads, newest last
    // The identity as the line carried it, for masking wherever else it stands.
    // Each sought: the serial number's bytes (little-endian) and its decimal
    // text, the user name; each shown: what stands in its place.
    std::vector<std::vector<std::uint8_t>> sought_;
    std::vector<std::vector<std::uint8_t>> shown_;
    std::unordered_map<std::uint32_t, std::uint32_t> positions_;  // raw -> moved
    std::unordered_set<std::uint32_t> positionPrefixes_;          // length << 24 | bytes
};

}  // namespace kr29
