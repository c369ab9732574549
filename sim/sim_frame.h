// SPDX-License-Identifier: GPL-3.0-or-later
// KRLink as the device speaks it: A0 A2, the payload's length (2 bytes, low
// first), the payload (message id, then data), its checksum (2 bytes, low
// first: the byte sum of the payload, low 15 bits), B0 B3.
//
// Written apart from the host's framing on purpose: a fault the two shared
// would pass every end-to-end test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr29::sim {

// Message ids the device knows, and the answers it gives.
constexpr std::uint8_t kSync = 0x01;
constexpr std::uint8_t kAck = 0x02;
constexpr std::uint8_t kBlockRead = 0x04;
constexpr std::uint8_t kQuerySet = 0x05;
constexpr std::uint8_t kLeaveMtn = 0x0E;
constexpr std::uint8_t kBuiltInTest = 0x13;
constexpr std::uint8_t kRestartToUpdate = 0x14;
constexpr std::uint8_t kNmeaOn = 0x15;
constexpr std::uint8_t kNmeaOff = 0x16;
constexpr std::uint8_t kGpsOn = 0x17;
constexpr std::uint8_t kGpsOff = 0x18;
constexpr std::uint8_t kGpsColdStart = 0x19;
constexpr std::uint8_t kLinkDebugOn = 0x1B;
constexpr std::uint8_t kTrackWrite = 0x1D;
constexpr std::uint8_t kTrackErase = 0x1E;
constexpr std::uint8_t kMtnMode = 0x1F;
constexpr std::uint8_t kBattery = 0x34;
// Sub-commands of 0x05.
constexpr std::uint8_t kSubSerial = 2;
constexpr std::uint8_t kSubUsername = 3;
constexpr std::uint8_t kSubQuickClear = 4;
constexpr std::uint8_t kSubStatus = 5;
constexpr std::uint8_t kSubVersion = 6;
constexpr std::uint8_t kSubClearLog = 11;
// A request whose answer carries data is answered with its id (or sub-command) and the top bit.
constexpr std::uint8_t ReplyId(std::uint8_t id) { return static_cast<std::uint8_t>(0x80 | id); }

// The length field counts the id too, so a frame carries at most this much data.
constexpr std::size_t kMaxFrameData = 0xFFFF - 1;

// The whole frame for id and data. Data beyond kMaxFrameData cannot be
// framed and is left out.
std::vector<std::uint8_t> EncodeFrame(std::uint8_t id, const std::uint8_t* data, std::size_t length);
std::vector<std::uint8_t> EncodeFrame(std::uint8_t id, const std::vector<std::uint8_t>& data);

// Reads frames from the line a byte at a time. A frame that breaks the layout
// anywhere (second start byte, zero length, checksum, end bytes) is dropped,
// and the hunt for the next A0 A2 begins with the byte that broke it.
class FrameDecoder {
public:
    // True when byte completed a valid frame; its payload is then Payload().
    bool Take(std::uint8_t byte);
    // Message id first, then the data.
    const std::vector<std::uint8_t>& Payload() const { return payload_; }

private:
    enum class Step { Start1, Start2, Length1, Length2, Payload, Check1, Check2, End1, End2 };

    // Starts over at byte, which may itself open the next frame.
    void Restart(std::uint8_t byte);
    void TakePayloadByte(std::uint8_t byte);

    Step step_ = Step::Start1;
    std::size_t length_ = 0;
    std::uint16_t sum_ = 0;
    std::vector<std::uint8_t> payload_;
};

}  // namespace kr29::sim
