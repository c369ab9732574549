// SPDX-License-Identifier: GPL-3.0-or-later
// KRLink: frames A0 A2 len(2) id data checksum(2) B0 B3, the byte-at-a-time
// receive parser, and the reply waits every device command is built from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/serial_port.h"

namespace kr29 {

constexpr std::size_t kReplyBufferSize = 32764;

// Message ids in use.
namespace msg {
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
constexpr std::uint8_t kSubQuickClear = 4;  // "Quick Clear "
constexpr std::uint8_t kSubStatus = 5;
constexpr std::uint8_t kSubVersion = 6;
constexpr std::uint8_t kSubClearLog = 11;  // "Clear Data": the full clear
// The reply id of a request that carries data back.
constexpr std::uint8_t ReplyId(std::uint8_t id) { return static_cast<std::uint8_t>(0x80 | id); }
}  // namespace msg

struct LinkStats {
    std::uint16_t ecks = 0;        // frames with a wrong checksum byte
    std::uint16_t ea0 = 0;         // bytes after 0xA0 that were not 0xA2
    std::uint16_t elen = 0;        // frames with a length of 0
    // Not shown in the summary, kept for the curious and the tests:
    std::uint16_t skipped = 0;     // bytes skipped while waiting for 0xB0
    std::uint16_t eend = 0;        // second end bytes that were not 0xB3
    std::uint32_t framesSeen = 0;  // complete frames during the current wait
};

// The receive parser with its buffer and counters. State lasts across waits:
// only completing or rejecting a frame brings it back to state 0.
class FrameParser {
public:
    // Feeds one byte; true when it completed a valid frame (payload in replyBuffer).
    bool Feed(std::uint8_t byte);
    // Zeroes the counters, the running checksum and the remaining length.
    void ResetStats();

    int state = 0;
    std::uint16_t remaining = 0;
    std::uint16_t checksum = 0;
    std::uint16_t storeIndex = 0;
    std::array<std::uint8_t, kReplyBufferSize> replyBuffer{};  // ReplyBuffer
    std::uint16_t replyLength = 0;                             // ReplyLength
    LinkStats stats;
    // CGauge_uart: stepped once per stored payload byte while its tag is 0.
    Gauge* uartGauge = nullptr;
};

// The KRLink side of a session: serial state plus the parser.
struct Link : SerialLink {
    explicit Link(Frontend& frontend);
    FrameParser parser;
    Gauge uartGauge{GaugeId::Uart, 1, 100, 0};
    Gauge firmwareGauge{GaugeId::Firmware, 0, 100, 0};
};

std::uint16_t FrameChecksum(const std::uint8_t* bytes, std::uint16_t length);
// The whole frame for an id and its data, as SendFrame puts it on the wire.
std::vector<std::uint8_t> BuildFrame(std::uint8_t id, const std::uint8_t* data, std::uint16_t length);

void SendCommand(SerialPort* port, std::uint8_t id);
void SendCommandByte(SerialPort* port, std::uint8_t id, std::uint8_t argument);
bool SendFrame(SerialPort* port, std::uint8_t id, const std::uint8_t* data, std::uint16_t length);

// Reads and parses until a frame with wantedId (0: any) completes or the count runs
// out. Returns the accepted id; nothing when the count ran out.
std::optional<std::uint8_t> ReceiveReply(Link& link, std::uint8_t wantedId, std::uint16_t waitCount);
// True when a frame with wantedId arrived within waitCount + 1 cycles.
bool WaitForReply(Link& link, std::uint8_t wantedId, std::uint16_t waitCount);
void ResetLinkStats(Link& link);

// True when the reply's frame carried at least dataBytes data bytes. Beyond
// them ReplyBuffer holds what earlier frames left: check before reading a field.
bool ReplyHasData(const Link& link, std::size_t dataBytes);
// Little-endian reads from the reply's data (ReplyBuffer from byte 1 on).
std::uint32_t ReplyU32(const Link& link, std::size_t dataOffset);
// Zero-terminated text in the reply's data, within the frame, at most maxChars.
std::string ReplyText(const Link& link, std::size_t dataOffset, std::size_t maxChars);

}  // namespace kr29
