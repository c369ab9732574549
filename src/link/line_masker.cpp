// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_masker.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "link/text_positions.h"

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
// The status answer: log points, capacity, serial number, user name (18 bytes).
constexpr std::size_t kStatusSerialAt = 1 + 8;
constexpr std::size_t kStatusNameAt = 1 + 12;
constexpr std::size_t kNameField = 18;
// Text is held while it arrives, up to a line's worth; an NMEA sentence is at most 82.
constexpr std::size_t kTextHeld = 256;
// Shorter user names, and positions nearer than this to 0 (in degrees x 10^7,
// about 0.1 degree) are masked where frames carry them, but not searched for
// elsewhere: in other bytes they stand by chance too often.
constexpr std::size_t kShortestNameSought = 3;
constexpr std::int64_t kNearestPositionSought = 1 << 20;
constexpr std::size_t kShortestSerialTextSought = 5;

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

// The zero-terminated text at raw[at] (within length and its field): how long.
std::size_t TextLength(const std::uint8_t* raw, std::size_t length, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < length && n < kNameField && raw[at + n] != 0) ++n;
    return n;
}

std::int32_t Moved(std::int32_t value, std::int32_t shift, bool latitude)
{
    std::int64_t moved = static_cast<std::int64_t>(value) + shift;
    if (latitude) return static_cast<std::int32_t>(std::clamp(moved, -kNinetyDegrees, kNinetyDegrees));
    moved = ((moved + kFullCircle / 2) % kFullCircle + kFullCircle) % kFullCircle - kFullCircle / 2;
    return static_cast<std::int32_t>(moved);
}

// A masked byte where the host's parser looks for mark: mark where the raw
// byte was, never mark where it was not.
std::uint8_t SameMark(std::uint8_t raw, std::uint8_t masked, std::uint8_t mark)
{
    if ((raw == mark) == (masked == mark)) return masked;
    return raw == mark ? mark : static_cast<std::uint8_t>(masked ^ 1);
}

// A masked checksum byte: the masked bytes' sum where the raw one matched,
// still a wrong one where it did not.
std::uint8_t SameSum(std::uint8_t raw, std::uint8_t masked, std::uint8_t rawSum, std::uint8_t maskedSum)
{
    if (raw == rawSum) return maskedSum;
    return masked == maskedSum ? static_cast<std::uint8_t>(masked ^ 1) : masked;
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
    if (count > 0) stream.finished = false;
    for (std::size_t i = 0; i < count; ++i) {
        stream.raw.push_back(bytes[i]);
        stream.held.push_back(bytes[i]);
        Feed(side, stream);
    }
}

std::size_t LineMasker::Settled(LineSide side) const
{
    const Stream& stream = Of(side);
    std::size_t settled = stream.held.size();
    if (stream.finished) return settled;
    if (stream.inFrame) settled = std::min(settled, stream.frameStart);
    for (const Head& head : stream.heads) settled = std::min(settled, head.start);
    if (stream.textStart) settled = std::min(settled, *stream.textStart);
    // The start of a head whose id is still to come.
    const std::size_t size = stream.raw.size();
    for (std::size_t i = size >= 4 ? size - 4 : 0; i < size; ++i) {
        if (stream.raw[i] == 0xA0 && (i + 1 == size || stream.raw[i + 1] == 0xA2)) {
            settled = std::min(settled, i);
            break;
        }
    }
    return std::min(settled, stream.held.size() - LearnedPrefixAtEnd(stream));
}

std::vector<std::uint8_t> LineMasker::Hand(LineSide side, std::size_t count)
{
    Stream& stream = Of(side);
    count = std::min(count, Settled(side));
    MaskLearned(side, stream, count);
    KeepVerdicts(stream, count);
    std::vector<std::uint8_t> bytes(stream.held.begin(), stream.held.begin() + static_cast<std::ptrdiff_t>(count));
    stream.held.erase(stream.held.begin(), stream.held.begin() + static_cast<std::ptrdiff_t>(count));
    stream.raw.erase(stream.raw.begin(), stream.raw.begin() + static_cast<std::ptrdiff_t>(count));
    if (stream.inFrame) stream.frameStart -= count;
    for (Head& head : stream.heads) head.start -= count;
    if (stream.textStart) *stream.textStart -= count;
    if (stream.resetAt) *stream.resetAt -= count;
    return bytes;
}

void LineMasker::Finish(LineSide side)
{
    Stream& stream = Of(side);
    if (stream.textStart) MaskText(stream, *stream.textStart, stream.held.size());
    stream.textStart.reset();
    MaskDueHeads(side, stream, true);
    stream.inFrame = false;
    stream.parser.state = 0;
    stream.resetAt = stream.held.size();
    stream.finished = true;
}

// One byte, the last taken.
void LineMasker::Feed(LineSide side, Stream& stream)
{
    const std::size_t at = stream.raw.size() - 1;
    const std::uint8_t byte = stream.raw[at];
    const std::uint8_t* raw = stream.raw.data();

    if (side == LineSide::Device) {
        const bool printable = byte >= 0x20 && byte < 0x7F;
        if (printable && !stream.textStart) {
            stream.textStart = at;
        } else if (stream.textStart && (!printable || at + 1 - *stream.textStart >= kTextHeld)) {
            MaskText(stream, *stream.textStart, printable ? at + 1 : at);
            stream.textStart.reset();
        }
    }

    if (at >= 4 && raw[at - 4] == 0xA0 && raw[at - 3] == 0xA2) {
        const std::size_t extent = LayoutExtent(side, byte, static_cast<std::size_t>(raw[at - 2] | raw[at - 1] << 8));
        if (extent > 0) stream.heads.push_back({at - 4, extent});
    }

    const int before = stream.parser.state;
    stream.parser.Feed(byte);
    if (!stream.inFrame) {
        if (before == 0 && stream.parser.state == 1) {
            stream.inFrame = true;
            stream.frameStart = at;
        }
    } else if (before == 6 && stream.parser.state == 7) {
        // Both checksum bytes matched: the host takes the frame (the end B0 B3
        // aside, with what it skips before it). Its layout goes as far as its length.
        const std::size_t start = stream.frameStart;
        const std::size_t length = static_cast<std::size_t>(raw[start + 2] | raw[start + 3] << 8);
        if (side == LineSide::Host && raw[start + 4] == msg::kBlockRead && length >= 7) {
            const auto length16 = static_cast<std::uint16_t>(raw[start + 9] | raw[start + 10] << 8);
            reads_.push_back({ReadU32(raw + start + 5), length16});
            if (reads_.size() > kMaskReadsKept) reads_.pop_front();
        }
        const auto head = std::find_if(stream.heads.begin(), stream.heads.end(),
                                       [&](const Head& h) { return h.start == start; });
        if (head != stream.heads.end()) {
            stream.heads.erase(head);
            MaskPayload(side, stream, start + 4, length);
        }
        stream.inFrame = false;
    } else if (stream.parser.state == 0) {
        stream.inFrame = false;
    }
    MaskDueHeads(side, stream, false);
}

// How many payload bytes behind a head carry what is masked: none for an id
// that carries nothing of the user.
std::size_t LineMasker::LayoutExtent(LineSide side, std::uint8_t id, std::size_t length) const
{
    if (side == LineSide::Host) return id == msg::kQuerySet ? 2 + kNameField : 0;
    switch (id) {
    case msg::ReplyId(msg::kSubStatus): return kStatusNameAt + kNameField;
    case msg::ReplyId(msg::kSubSerial): return 1 + 4;
    case msg::ReplyId(msg::kSubUsername): return 1 + kNameField;
    case msg::ReplyId(msg::kBlockRead): {
        if (reads_.empty()) return 0;
        const auto same = std::find_if(reads_.rbegin(), reads_.rend(),
                                       [&](const BlockRead& r) { return std::size_t{r.length} + 1 == length; });
        return 1 + (same != reads_.rend() ? same->length : reads_.back().length);
    }
    default: return 0;
    }
}

void LineMasker::MaskDueHeads(LineSide side, Stream& stream, bool all)
{
    for (auto head = stream.heads.begin(); head != stream.heads.end();) {
        const std::size_t payload = head->start + 4;
        const std::uint8_t* lengthBytes = stream.raw.data() + head->start + 2;
        const std::size_t claimed = static_cast<std::size_t>(lengthBytes[0] | lengthBytes[1] << 8);
        // A frame the host's parser is reading, no longer than the layout:
        // its verdict tells how far it goes.
        const bool parsed = stream.inFrame && stream.frameStart == head->start && claimed <= head->extent;
        // Its checksum after it, to be kept right too.
        if (!all && (parsed || stream.raw.size() < payload + head->extent + 2)) {
            ++head;
            continue;
        }
        // A frame the host did not take goes as far as its layout, but not
        // into the next frame.
        std::size_t end = std::min(payload + head->extent, stream.raw.size());
        for (std::size_t i = payload; i + 1 < end; ++i) {
            if (stream.raw[i] == 0xA0 && stream.raw[i + 1] == 0xA2) end = i;
        }
        MaskPayload(side, stream, payload, end - payload);
        // A whole frame inside bytes the host skips keeps a right checksum
        // too (where the host looks, KeepVerdicts decides).
        const std::size_t sumAt = payload + claimed;
        if (claimed > 0 && sumAt + 2 <= stream.raw.size()) {
            const auto length = static_cast<std::uint16_t>(claimed);
            const std::uint16_t was = FrameChecksum(stream.raw.data() + payload, length);
            if (stream.raw[sumAt] == (was & 0xFF) && stream.raw[sumAt + 1] == (was >> 8)) {
                const std::uint16_t now = FrameChecksum(stream.held.data() + payload, length);
                stream.held[sumAt] = static_cast<std::uint8_t>(now & 0xFF);
                stream.held[sumAt + 1] = static_cast<std::uint8_t>(now >> 8);
            }
        }
        head = stream.heads.erase(head);
    }
}

// Reads raw, writes held: masking one place twice gives what once does.
void LineMasker::MaskPayload(LineSide side, Stream& stream, std::size_t at, std::size_t length)
{
    length = std::min(length, stream.raw.size() - at);
    if (length == 0) return;
    const std::uint8_t* raw = stream.raw.data() + at;
    std::uint8_t* out = stream.held.data() + at;
    const auto zeroSerial = [&](std::size_t from) {
        for (std::size_t i = from; i < from + 4 && i < length; ++i) out[i] = 0;
        if (from + 4 <= length) LearnSerial(raw + from);
    };
    const auto maskName = [&](std::size_t from) {
        const std::size_t n = TextLength(raw, length, from);
        for (std::size_t i = from; i < from + n; ++i) out[i] = 'x';
        LearnName(raw + from, n);
    };
    if (side == LineSide::Host) {
        // The identity writes: 05 02 serial, 05 03 name.
        if (raw[0] != msg::kQuerySet || length < 2) return;
        if (raw[1] == msg::kSubSerial) zeroSerial(2);
        if (raw[1] == msg::kSubUsername) maskName(2);
        return;
    }
    switch (raw[0]) {
    case msg::ReplyId(msg::kSubStatus):
        zeroSerial(kStatusSerialAt);
        maskName(kStatusNameAt);
        break;
    case msg::ReplyId(msg::kSubSerial): zeroSerial(1); break;
    case msg::ReplyId(msg::kSubUsername): maskName(1); break;
    case msg::ReplyId(msg::kBlockRead): MovePositions(stream, at + 1, length - 1); break;
    default: break;
    }
}

// The data of a block answer at held[at]: which read it answers tells the
// region and where in a record the block starts. The host tells its reads
// apart by their lengths; so does this, by the length its head claims.
void LineMasker::MovePositions(Stream& stream, std::size_t at, std::size_t length)
{
    const std::size_t claimed = static_cast<std::size_t>(stream.raw[at - 3] | stream.raw[at - 2] << 8);
    BlockRead read{kMaskLogStart, static_cast<std::uint16_t>(length)};
    const auto same = std::find_if(reads_.rbegin(), reads_.rend(),
                                   [&](const BlockRead& r) { return std::size_t{r.length} + 1 == claimed; });
    if (same != reads_.rend())
        read = *same;
    else if (!reads_.empty())
        read = reads_.back();
    const std::uint8_t* raw = stream.raw.data() + at;
    std::uint8_t* out = stream.held.data() + at;
    const bool log = read.address >= kMaskLogStart;
    const std::size_t size = log ? kMaskLogRecordSize : kMaskTrackPointSize;
    const std::size_t latitudeAt = log ? kMaskLogLatitudeAt : kMaskTrackLatitudeAt;
    const std::size_t longitudeAt = log ? kMaskLogLongitudeAt : kMaskTrackLongitudeAt;
    const std::size_t into = (read.address - (log ? kMaskLogStart : 0)) % size;
    const auto whole = [&](std::int64_t i) { return i >= 0 && i + 4 <= static_cast<std::int64_t>(length); };
    for (std::int64_t record = -static_cast<std::int64_t>(into); record < static_cast<std::int64_t>(length);
         record += static_cast<std::int64_t>(size)) {
        // A track point's time word 0 or FFFFFFFF ends the track: no point there.
        if (!log && whole(record)) {
            const std::uint32_t time = ReadU32(raw + record);
            if (time == 0 || time == 0xFFFFFFFF) continue;
        }
        // Each field whole in the block, split ones at its ends stay: a zero
        // (no position at all) stays too, moved it would give the shift away.
        for (const bool latitude : {true, false}) {
            const std::int64_t i = record + static_cast<std::int64_t>(latitude ? latitudeAt : longitudeAt);
            if (!whole(i)) continue;
            const std::uint32_t value = ReadU32(raw + i);
            if (value == 0) continue;
            const std::int32_t shift = latitude ? shift_.latitude : shift_.longitude;
            const auto moved = static_cast<std::uint32_t>(Moved(static_cast<std::int32_t>(value), shift, latitude));
            WriteU32(out + i, moved);
            const std::int64_t signedValue = static_cast<std::int32_t>(value);
            if (std::abs(signedValue) >= kNearestPositionSought && positions_.emplace(value, moved).second) {
                for (std::uint32_t n = 1; n < 4; ++n)
                    positionPrefixes_.insert(n << 24 | (value & ((1u << (8 * n)) - 1)));
            }
        }
    }
}

void LineMasker::MaskText(Stream& stream, std::size_t begin, std::size_t end)
{
    if (end <= begin) return;
    MoveTextPositions(stream.raw.data() + begin, stream.held.data() + begin, end - begin, shift_.latitude,
                      shift_.longitude);
}

void LineMasker::LearnSerial(const std::uint8_t* bytes)
{
    const std::uint32_t value = ReadU32(bytes);
    if (value == 0) return;
    const std::vector<std::uint8_t> serial(bytes, bytes + 4);
    if (std::find(sought_.begin(), sought_.end(), serial) == sought_.end()) {
        sought_.push_back(serial);
        shown_.push_back(std::vector<std::uint8_t>(4, 0));
    }
    const std::string text = std::to_string(value);
    const std::vector<std::uint8_t> digits(text.begin(), text.end());
    if (text.size() >= kShortestSerialTextSought &&
        std::find(sought_.begin(), sought_.end(), digits) == sought_.end()) {
        sought_.push_back(digits);
        shown_.push_back(std::vector<std::uint8_t>(digits.size(), '0'));
    }
}

void LineMasker::LearnName(const std::uint8_t* bytes, std::size_t length)
{
    if (length < kShortestNameSought) return;
    const std::vector<std::uint8_t> name(bytes, bytes + length);
    if (std::find(sought_.begin(), sought_.end(), name) != sought_.end()) return;
    sought_.push_back(name);
    shown_.push_back(std::vector<std::uint8_t>(length, 'x'));
}

void LineMasker::MaskLearned(LineSide side, Stream& stream, std::size_t count)
{
    const std::uint8_t* raw = stream.raw.data();
    std::uint8_t* out = stream.held.data();
    const std::size_t size = stream.raw.size();
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < sought_.size(); ++k) {
            const std::vector<std::uint8_t>& sought = sought_[k];
            if (i + sought.size() <= size && std::equal(sought.begin(), sought.end(), raw + i))
                std::copy(shown_[k].begin(), shown_[k].end(), out + i);
        }
        // Positions the host sends (a track upload) stay: a replay compares them.
        if (side == LineSide::Device && i + 4 <= size && !positions_.empty()) {
            const auto found = positions_.find(ReadU32(raw + i));
            if (found != positions_.end()) WriteU32(out + i, found->second);
        }
    }
}

std::size_t LineMasker::LearnedPrefixAtEnd(const Stream& stream) const
{
    const std::size_t size = stream.raw.size();
    std::size_t longest = 0;
    for (const std::vector<std::uint8_t>& sought : sought_) {
        for (std::size_t n = std::min(sought.size() - 1, size); n > longest; --n) {
            if (std::equal(sought.begin(), sought.begin() + static_cast<std::ptrdiff_t>(n),
                           stream.raw.end() - static_cast<std::ptrdiff_t>(n))) {
                longest = n;
                break;
            }
        }
    }
    if (&stream == &device_) {
        for (std::size_t n = std::min<std::size_t>(3, size); n > longest; --n) {
            std::uint32_t bytes = 0;
            for (std::size_t i = 0; i < n; ++i)
                bytes |= static_cast<std::uint32_t>(stream.raw[size - n + i]) << (8 * i);
            if (positionPrefixes_.count(static_cast<std::uint32_t>(n) << 24 | bytes) != 0) {
                longest = n;
                break;
            }
        }
    }
    return longest;
}

void LineMasker::KeepVerdicts(Stream& stream, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (stream.resetAt && *stream.resetAt == i) {
            stream.handedRaw.state = stream.handedMasked.state = 0;
            stream.resetAt.reset();
        }
        const std::uint8_t raw = stream.raw[i];
        std::uint8_t& masked = stream.held[i];
        const FrameParser& host = stream.handedRaw;
        const FrameParser& mirror = stream.handedMasked;
        switch (mirror.state) {
        case 0: masked = SameMark(raw, masked, 0xA0); break;
        case 1: masked = SameMark(raw, masked, 0xA2); break;
        case 2:
        case 3: masked = raw; break;  // the length: where the frame ends
        case 5:
            masked = SameSum(raw, masked, static_cast<std::uint8_t>(host.checksum & 0xFF),
                             static_cast<std::uint8_t>(mirror.checksum & 0xFF));
            break;
        case 6:
            masked = SameSum(raw, masked, static_cast<std::uint8_t>(host.checksum >> 8),
                             static_cast<std::uint8_t>(mirror.checksum >> 8));
            break;
        case 7: masked = SameMark(raw, masked, 0xB0); break;
        case 8: masked = SameMark(raw, masked, 0xB3); break;
        default: break;
        }
        stream.handedRaw.Feed(raw);
        stream.handedMasked.Feed(masked);
    }
}

}  // namespace kr29
