// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_masker.h"

#include <algorithm>
#include <random>

namespace kr29 {
namespace {

// Where the device keeps its log (32-byte records) and, below it, the track
// memory (16-byte points); the offsets of their positions.
constexpr std::uint32_t kMaskLogStart = 0x10000;
constexpr std::size_t kMaskLogRecordSize = 32;
constexpr std::size_t kMaskLogLatitudeAt = 12;
constexpr std::size_t kMaskLogLongitudeAt = 16;
constexpr std::size_t kMaskTrackPointSize = 16;
constexpr std::size_t kMaskTrackLatitudeAt = 4;
constexpr std::size_t kMaskTrackLongitudeAt = 8;
constexpr std::size_t kMaskReadsKept = 16;

constexpr std::int64_t kNinetyDegrees = 900000000;
constexpr std::int64_t kFullCircle = 3600000000;

std::uint32_t ReadU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
}

void WriteU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void ZeroU32(std::uint8_t* payload, std::size_t length, std::size_t at)
{
    for (std::size_t i = at; i < at + 4 && i < length; ++i) payload[i] = 0;
}

// The zero-terminated text from at, as x's.
void MaskText(std::uint8_t* payload, std::size_t length, std::size_t at)
{
    for (std::size_t i = at; i < length && payload[i] != 0; ++i) payload[i] = 'x';
}

// A checksum byte after masking: the new sum's where the host found the old
// one's, and still a wrong one where it did not.
std::uint8_t SameVerdict(std::uint8_t byte, bool matched, std::uint8_t wanted)
{
    if (matched) return wanted;
    return byte != wanted ? byte : static_cast<std::uint8_t>(byte ^ 1);
}

std::int32_t Moved(std::int32_t value, std::int32_t shift, bool latitude)
{
    std::int64_t moved = static_cast<std::int64_t>(value) + shift;
    if (latitude) return static_cast<std::int32_t>(std::clamp(moved, -kNinetyDegrees, kNinetyDegrees));
    moved = ((moved + kFullCircle / 2) % kFullCircle + kFullCircle) % kFullCircle - kFullCircle / 2;
    return static_cast<std::int32_t>(moved);
}

}  // namespace

PositionShift DrawPositionShift()
{
    std::random_device device;
    std::mt19937 draw(device());
    std::uniform_int_distribution<std::int32_t> latitude(50000000, 300000000);
    std::uniform_int_distribution<std::int32_t> longitude(300000000, 1800000000);
    std::bernoulli_distribution negative(0.5);
    PositionShift shift;
    shift.latitude = latitude(draw) * (negative(draw) ? -1 : 1);
    shift.longitude = longitude(draw) * (negative(draw) ? -1 : 1);
    return shift;
}

LineMasker::LineMasker(PositionShift shift) : shift_(shift) {}

void LineMasker::Take(LineSide side, const std::uint8_t* bytes, std::size_t count)
{
    Stream& stream = Of(side);
    for (std::size_t i = 0; i < count; ++i) {
        stream.held.push_back(bytes[i]);
        Feed(side, stream);
    }
}

std::size_t LineMasker::Settled(LineSide side) const
{
    const Stream& stream = Of(side);
    return stream.inFrame ? stream.frameStart : stream.held.size();
}

std::vector<std::uint8_t> LineMasker::Hand(LineSide side, std::size_t count)
{
    Stream& stream = Of(side);
    count = std::min(count, Settled(side));
    std::vector<std::uint8_t> bytes(stream.held.begin(), stream.held.begin() + static_cast<std::ptrdiff_t>(count));
    stream.held.erase(stream.held.begin(), stream.held.begin() + static_cast<std::ptrdiff_t>(count));
    if (stream.inFrame) stream.frameStart -= count;
    return bytes;
}

void LineMasker::Finish(LineSide side)
{
    Stream& stream = Of(side);
    if (stream.inFrame) Rejected(side, stream, stream.held.size());
    stream.inFrame = false;
    stream.parser.state = 0;
}

// One byte, the last held, through the host's parser.
void LineMasker::Feed(LineSide side, Stream& stream)
{
    const std::size_t at = stream.held.size() - 1;
    const int before = stream.parser.state;
    const bool done = stream.parser.Feed(stream.held[at]);
    if (!stream.inFrame) {
        if (before == 0 && stream.parser.state == 1) {
            stream.inFrame = true;
            stream.frameStart = at;
        }
        return;
    }
    // Once both checksum bytes match, the frame is final but for its end
    // (B0 B3, bytes the host skips before it): it is masked and written then,
    // so that a line that never brings B0 holds nothing back.
    if (done || (before == 6 && stream.parser.state == 7)) {
        std::uint8_t* frame = stream.held.data() + stream.frameStart;
        const std::size_t length = static_cast<std::size_t>(frame[2] | frame[3] << 8);
        if (side == LineSide::Host && frame[4] == msg::kBlockRead && length >= 7) {
            reads_.push_back({ReadU32(frame + 5), static_cast<std::uint16_t>(frame[9] | frame[10] << 8)});
            if (reads_.size() > kMaskReadsKept) reads_.pop_front();
        }
        MaskFrame(side, frame, at + 1 - stream.frameStart, true);
        stream.inFrame = false;
        return;
    }
    if (stream.parser.state == 0) Rejected(side, stream, at + 1);
}

// The frame from frameStart up to end was not taken by the host.
void LineMasker::Rejected(LineSide side, Stream& stream, std::size_t end)
{
    stream.inFrame = false;
    if (end - stream.frameStart < 4) return;
    MaskFrame(side, stream.held.data() + stream.frameStart, end - stream.frameStart, false);
}

void LineMasker::MaskFrame(LineSide side, std::uint8_t* bytes, std::size_t available, bool accepted)
{
    const std::size_t length = static_cast<std::size_t>(bytes[2] | bytes[3] << 8);
    if (length == 0) return;
    if (available < 4 + length) {
        // A length the bytes never reached (a broken one): what it swallowed
        // may hold whole frames of its own.
        MaskWholeFramesIn(side, bytes + 1, available - 1);
        return;
    }
    std::uint8_t* payload = bytes + 4;
    const std::uint16_t was = FrameChecksum(payload, static_cast<std::uint16_t>(length));
    if (!accepted) {
        MaskWholeFramesIn(side, payload, length);
        if (available > 6 + length) MaskWholeFramesIn(side, bytes + 6 + length, available - 6 - length);
    }
    MaskPayload(side, payload, length);
    // The sum covers the id and the data (the payload), 15 bits.
    const std::uint16_t now = FrameChecksum(payload, static_cast<std::uint16_t>(length));
    if (available <= 4 + length) return;
    std::uint8_t& low = bytes[4 + length];
    const bool lowMatched = low == (was & 0xFF);
    low = SameVerdict(low, lowMatched, static_cast<std::uint8_t>(now & 0xFF));
    // After a wrong first byte the second is no part of the frame.
    if (!lowMatched || available <= 5 + length) return;
    std::uint8_t& high = bytes[5 + length];
    high = SameVerdict(high, high == (was >> 8), static_cast<std::uint8_t>(now >> 8));
}

void LineMasker::MaskWholeFramesIn(LineSide side, std::uint8_t* bytes, std::size_t count)
{
    std::size_t i = 0;
    while (i + 9 <= count) {
        if (bytes[i] != 0xA0 || bytes[i + 1] != 0xA2) {
            ++i;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(bytes[i + 2] | bytes[i + 3] << 8);
        if (length == 0 || i + 8 + length > count) {
            ++i;
            continue;
        }
        const std::uint16_t sum = FrameChecksum(bytes + i + 4, static_cast<std::uint16_t>(length));
        const std::uint8_t* tail = bytes + i + 4 + length;
        if (tail[0] == (sum & 0xFF) && tail[1] == (sum >> 8) && tail[2] == 0xB0 && tail[3] == 0xB3) {
            MaskFrame(side, bytes + i, 8 + length, true);
            i += 8 + length;
        } else {
            ++i;
        }
    }
}

void LineMasker::MaskPayload(LineSide side, std::uint8_t* payload, std::size_t length)
{
    if (side == LineSide::Host) {
        // The identity writes: 05 02 serial, 05 03 name.
        if (payload[0] != msg::kQuerySet || length < 2) return;
        if (payload[1] == msg::kSubSerial) ZeroU32(payload, length, 2);
        if (payload[1] == msg::kSubUsername) MaskText(payload, length, 2);
        return;
    }
    switch (payload[0]) {
    case msg::ReplyId(msg::kSubStatus):  // log points, capacity, serial, name
        ZeroU32(payload, length, 1 + 8);
        MaskText(payload, length, 1 + 12);
        break;
    case msg::ReplyId(msg::kSubSerial): ZeroU32(payload, length, 1); break;
    case msg::ReplyId(msg::kSubUsername): MaskText(payload, length, 1); break;
    case msg::ReplyId(msg::kBlockRead): MovePositions(payload + 1, length - 1); break;
    default: break;
    }
}

// The data of a block answer: which read it answers tells the region and
// where in a record the block starts. The host tells its reads apart by
// their lengths; so does this.
void LineMasker::MovePositions(std::uint8_t* data, std::size_t length)
{
    BlockRead read{kMaskLogStart, static_cast<std::uint16_t>(length)};
    const auto same = std::find_if(reads_.rbegin(), reads_.rend(), [&](const BlockRead& r) { return r.length == length; });
    if (same != reads_.rend())
        read = *same;
    else if (!reads_.empty())
        read = reads_.back();
    const bool log = read.address >= kMaskLogStart;
    const std::size_t size = log ? kMaskLogRecordSize : kMaskTrackPointSize;
    const std::size_t latitudeAt = log ? kMaskLogLatitudeAt : kMaskTrackLatitudeAt;
    const std::size_t longitudeAt = log ? kMaskLogLongitudeAt : kMaskTrackLongitudeAt;
    const std::size_t into = (read.address - (log ? kMaskLogStart : 0)) % size;
    const auto whole = [&](std::int64_t at) { return at >= 0 && at + 4 <= static_cast<std::int64_t>(length); };
    for (std::int64_t record = -static_cast<std::int64_t>(into); record < static_cast<std::int64_t>(length);
         record += static_cast<std::int64_t>(size)) {
        // A track point's time word 0 or FFFFFFFF ends the track: no point there.
        if (!log && whole(record)) {
            const std::uint32_t time = ReadU32(data + record);
            if (time == 0 || time == 0xFFFFFFFF) continue;
        }
        // Each field whole in the block, split ones at its ends stay: a zero
        // (no position at all) stays too, moved it would give the shift away.
        for (const bool latitude : {true, false}) {
            const std::int64_t at = record + static_cast<std::int64_t>(latitude ? latitudeAt : longitudeAt);
            if (!whole(at)) continue;
            const auto value = static_cast<std::int32_t>(ReadU32(data + at));
            if (value == 0) continue;
            const std::int32_t shift = latitude ? shift_.latitude : shift_.longitude;
            WriteU32(data + at, static_cast<std::uint32_t>(Moved(value, shift, latitude)));
        }
    }
}

}  // namespace kr29
