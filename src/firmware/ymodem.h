// SPDX-License-Identifier: GPL-3.0-or-later
// The YMODEM batch sender that carries a firmware image to the boot loader,
// and the single-byte port helpers the update uses to talk to the boot loader.
//
// Blocks, CRC and padding are the published protocol's (XMODEM-1K blocks with
// CRC-16, name and length in block 0, an empty block 0 to end the batch). The
// dialogue is the simpler one the device's boot loader is driven by: the sender
// does not wait for "C" and recognises only ACK.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_frame.h"

namespace kr29 {

namespace ymodem {
constexpr std::uint8_t kSoh = 0x01;  // block with 128 data bytes
constexpr std::uint8_t kStx = 0x02;  // block with 1024 data bytes
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kC = 0x43;    // a receiver waiting for a transfer
constexpr std::uint8_t kPad = 0x1A;  // fills the last short block
constexpr std::uint16_t kShortData = 128;
constexpr std::uint16_t kLongData = 1024;

// A phase gives up when its error count reaches this.
constexpr int kErrorLimit = 10;
// In the header and closing phases an answer other than ACK repeats the block
// at once without counting an error. A receiver that keeps answering so (a boot
// loader still sending "C" because it cannot read our blocks) must not keep the
// sender going for ever: after this many such repeats the phase gives up.
constexpr int kUncountedRepeatLimit = 30;

// Nominal waits of each phase (ReceiveByteTimed caps every one at about half a second).
constexpr unsigned kHeaderWait = 20000;
constexpr unsigned kDataWait = 100000;
constexpr unsigned kEndWait = 10000;
}  // namespace ymodem

// Failed: the phase that gave up reached its error limit.
enum class YmodemResult { Sent, Failed };

// The file name sent in block 0 of every firmware transfer.
inline constexpr const char* kFirmwareTransferName = "Y_mode_fn";

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected, no final XOR).
std::uint16_t YmodemCrc16(const std::uint8_t* data, std::size_t length);

// An unsigned number as decimal digits without leading zeros; "0" for zero.
std::string DecimalText(std::uint32_t value);

// One block as it goes on the wire: start byte, number, 255 - number, data, then the CRC.
struct YmodemBlock {
    std::array<std::uint8_t, 3 + ymodem::kLongData> bytes{};
    std::uint16_t dataSize = ymodem::kShortData;
    std::uint16_t crc = 0;  // of the data bytes only

    std::size_t HeadAndDataSize() const { return 3u + dataSize; }
    const std::uint8_t* Data() const { return bytes.data() + 3; }
};

// Block 0: the name, a NUL, the length in decimal, NULs to 128 bytes. A name too
// long to leave room for its NUL and the digits is cut.
YmodemBlock YmodemHeaderBlock(std::string_view name, std::uint32_t length);
// The empty block 0 that ends the batch.
YmodemBlock YmodemClosingBlock();
// The block for the bytes at position: 1024 of them in an STX block while at
// least 1024 remain, else up to 128 in an SOH block padded with 0x1A. Only the
// low 8 bits of blockCounter go on the wire.
YmodemBlock YmodemDataBlock(const std::uint8_t* position, std::uint16_t blockCounter, std::uint32_t remaining);

// Writes one byte, or a block, to the open port; without one shows
// "Y mode Error, port not ready " and sends nothing.
void YmodemPutByte(SerialLink& link, std::uint8_t byte);
void YmodemPutBlock(SerialLink& link, const std::uint8_t* bytes, std::uint16_t length);

// Waits for one byte in 10 ms polls, min(t, 5000) / 10 + 10 being the budget
// (about half a second for every t of 5000 or more). True with the byte stored;
// false when none came or no port is open. Later bytes stay for the next call.
bool ReceiveByteTimed(SerialLink& link, std::uint8_t& byte, unsigned t);

// Moves CGauge_fwu to percent (0 to 100) and dispatches pending window events.
void FirmwareProgress(Link& link, std::uint8_t percent);

// Sends the image as a YMODEM batch of one file over the open port, moving the
// firmware gauge. Sent when the whole batch was acknowledged.
YmodemResult YmodemSend(Link& link, const std::uint8_t* image, std::string_view name, std::uint32_t length);

}  // namespace kr29
