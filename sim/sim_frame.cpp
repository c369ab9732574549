// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_frame.h"

#include <algorithm>

namespace kr29::sim {
namespace {

constexpr std::uint8_t kStart1 = 0xA0;
constexpr std::uint8_t kStart2 = 0xA2;
constexpr std::uint8_t kEnd1 = 0xB0;
constexpr std::uint8_t kEnd2 = 0xB3;

std::uint8_t Low(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t High(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

}  // namespace

std::vector<std::uint8_t> EncodeFrame(std::uint8_t id, const std::uint8_t* data, std::size_t length)
{
    // Extra data is dropped, so length + 1 still fits the 16-bit field: at most 0xFFFF.
    length = std::min(length, kMaxFrameData);
    // Counts the id as well: 3 data bytes give 4, written 04 00.
    const unsigned payloadLength = static_cast<unsigned>(length) + 1;
    // The sum starts with the id because the checksum covers the whole payload, id included.
    unsigned sum = id;
    for (std::size_t i = 0; i < length; ++i) sum += data[i];
    sum &= 0x7FFF;  // the 15 low bits of the sum, whatever its width
    std::vector<std::uint8_t> frame{kStart1, kStart2, Low(payloadLength), High(payloadLength), id};
    frame.insert(frame.end(), data, data + length);
    frame.insert(frame.end(), {Low(sum), High(sum), kEnd1, kEnd2});
    return frame;
}

std::vector<std::uint8_t> EncodeFrame(std::uint8_t id, const std::vector<std::uint8_t>& data)
{
    return EncodeFrame(id, data.data(), data.size());
}

bool FrameDecoder::Take(std::uint8_t byte)
{
    switch (step_) {
    // Only A0 moves on, through Restart.
    case Step::Start1: Restart(byte); return false;
    case Step::Start2:
        // Any byte other than A2 goes back through Restart, so A0 A0 A2 still opens a frame at the
        // second A0.
        if (byte == kStart2)
            step_ = Step::Length1;
        else
            Restart(byte);
        return false;
    case Step::Length1:
        length_ = byte;
        step_ = Step::Length2;
        return false;
    case Step::Length2:
        length_ |= static_cast<std::size_t>(byte) << 8;
        // A zero length is refused because a payload must hold at least the id.
        if (length_ == 0) {
            Restart(byte);
            return false;
        }
        // The previous payload is kept until here, so it stays readable after Take returns true
        // until the next frame's length is complete.
        payload_.clear();
        sum_ = 0;
        step_ = Step::Payload;
        return false;
    case Step::Payload: TakePayloadByte(byte); return false;
    case Step::Check1:
        // sum_ was masked to 15 bits as it grew, which gives the same value as masking the total
        // once at the end.
        if (byte == Low(sum_))
            step_ = Step::Check2;
        else
            Restart(byte);
        return false;
    case Step::Check2:
        if (byte == High(sum_))
            step_ = Step::End1;
        else
            Restart(byte);
        return false;
    case Step::End1:
        if (byte == kEnd1)
            step_ = Step::End2;
        else
            Restart(byte);
        return false;
    case Step::End2:
        if (byte == kEnd2) {
            step_ = Step::Start1;
            return true;
        }
        Restart(byte);
        return false;
    }
    return false;
}

void FrameDecoder::Restart(std::uint8_t byte)
{
    // A0 begins a new frame at once; any other byte goes back to hunting.
    step_ = byte == kStart1 ? Step::Start2 : Step::Start1;
}

void FrameDecoder::TakePayloadByte(std::uint8_t byte)
{
    payload_.push_back(byte);
    sum_ = static_cast<std::uint16_t>((sum_ + byte) & 0x7FFF);
    // Reached only with length_ at least 1, so the size comparison always comes true before the
    // payload grows past it.
    if (payload_.size() == length_) step_ = Step::Check1;
}

}  // namespace kr29::sim
