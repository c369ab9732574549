// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/ymodem.h"

#include <algorithm>
#include <cstring>

namespace kr29 {
// The protocol's names are taken into each function that uses them, never at
// file scope: in a unity build that would reach the files compiled after this one.
namespace {

// Zero blocks (header, closing) start as SOH 00 FF; data blocks carry their number.
YmodemBlock StartBlock(std::uint8_t start, std::uint8_t number, std::uint16_t dataSize)
{
    YmodemBlock block;
    block.bytes[0] = start;
    block.bytes[1] = number;
    block.bytes[2] = static_cast<std::uint8_t>(255 - number);
    block.dataSize = dataSize;
    return block;
}

void FinishBlock(YmodemBlock& block)
{
    block.crc = YmodemCrc16(block.Data(), block.dataSize);
}

// Everything that came in before a data block is complete belongs to an earlier
// block: a late ACK, or the "C" a receiver sends after acknowledging block 0.
// Read as the answer to this block it would shift every later answer by one.
void DiscardStaleInput(SerialLink& link)
{
    SerialPort* port = link.activePort;
    if (port == nullptr) return;
    // Bounded, so a receiver that never stops talking cannot hold us here.
    constexpr int kMaxReads = 64;
    for (int reads = 0; reads < kMaxReads; ++reads) {
        ResetRxBuffer(port);
        FetchSerialInput(link);
        if (RxBufferGet(port) < 0) break;
    }
    ResetRxBuffer(port);
}

// Three writes: the block's head and data, then the CRC's high byte, then its
// low byte. With discardStale, what came in before goes between the first two
// writes: the receiver cannot answer a block before its CRC, and the data are
// still on the line meanwhile, so the discarding costs no time of its own.
void PutBlockWithCrc(SerialLink& link, const YmodemBlock& block, bool discardStale = false)
{
    YmodemPutBlock(link, block.bytes.data(), static_cast<std::uint16_t>(block.HeadAndDataSize()));
    if (discardStale) DiscardStaleInput(link);
    YmodemPutByte(link, static_cast<std::uint8_t>(block.crc >> 8));
    YmodemPutByte(link, static_cast<std::uint8_t>(block.crc & 0xFF));
}

// The wait of ReceiveByteTimed. With skipC a "C" is not an answer: it is taken
// off the line and the wait goes on within the same budget. A poll ends as soon
// as a byte is in: the answer is taken when it comes, not at the end of its
// 10 ms; only a wait in which nothing comes runs its whole budget.
bool ReceiveAnswer(SerialLink& link, std::uint8_t& byte, unsigned t, bool skipC)
{
    using namespace ymodem;
    if (link.activePort == nullptr) return false;
    unsigned budget = std::min(t, 5000u) / 10 + 10;
    for (;;) {
        PollSerialInputUntilByte(link, 10);
        for (int got; (got = RxBufferGet(link.activePort)) >= 0;) {
            if (skipC && got == kC) continue;
            byte = static_cast<std::uint8_t>(got);
            return true;
        }
        if (budget <= 10 || DeviceRemoved(link)) return false;
        budget -= 10;
    }
}

// Header and closing phases. An answer other than ACK sends the block again
// without counting; silence counts one error. Returns the phase's error count
// (below the limit when acknowledged), or the limit when it gave up.
int SendUntilAcknowledged(SerialLink& link, const YmodemBlock& block, unsigned wait)
{
    using namespace ymodem;
    int errors = 0;
    int repeats = 0;
    for (;;) {
        PutBlockWithCrc(link, block);
        std::uint8_t answer = 0;
        if (ReceiveByteTimed(link, answer, wait)) {
            if (answer == kAck) return errors;
            if (++repeats >= kUncountedRepeatLimit) return kErrorLimit;
        } else if (++errors >= kErrorLimit) {
            return errors;
        }
    }
}

}  // namespace

std::uint16_t YmodemCrc16(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::string DecimalText(std::uint32_t value)
{
    return std::to_string(value);
}

YmodemBlock YmodemHeaderBlock(std::string_view name, std::uint32_t length)
{
    using namespace ymodem;
    YmodemBlock block = StartBlock(kSoh, 0, kShortData);
    const std::string digits = DecimalText(length);
    // Name, its NUL and the digits must fit in the 128 data bytes.
    name = name.substr(0, std::min<std::size_t>(name.size(), kShortData - 1 - digits.size()));
    std::uint8_t* data = block.bytes.data() + 3;
    std::memcpy(data, name.data(), name.size());
    std::memcpy(data + name.size() + 1, digits.data(), digits.size());
    FinishBlock(block);
    return block;
}

YmodemBlock YmodemClosingBlock()
{
    using namespace ymodem;
    YmodemBlock block = StartBlock(kSoh, 0, kShortData);
    FinishBlock(block);
    return block;
}

YmodemBlock YmodemDataBlock(const std::uint8_t* position, std::uint16_t blockCounter, std::uint32_t remaining)
{
    using namespace ymodem;
    const auto number = static_cast<std::uint8_t>(blockCounter & 0xFF);
    YmodemBlock block;
    if (remaining >= kLongData) {
        block = StartBlock(kStx, number, kLongData);
        std::memcpy(block.bytes.data() + 3, position, kLongData);
    } else {
        block = StartBlock(kSoh, number, kShortData);
        const std::size_t count = std::min<std::uint32_t>(remaining, kShortData);
        std::memcpy(block.bytes.data() + 3, position, count);
        std::fill(block.bytes.begin() + 3 + static_cast<std::ptrdiff_t>(count),
                  block.bytes.begin() + 3 + kShortData, kPad);
    }
    FinishBlock(block);
    return block;
}

void YmodemPutByte(SerialLink& link, std::uint8_t byte)
{
    YmodemPutBlock(link, &byte, 1);
}

void YmodemPutBlock(SerialLink& link, const std::uint8_t* bytes, std::uint16_t length)
{
    if (link.activePort == nullptr || link.activePort->handle == kNoHandle) {
        link.ui.ShowMessage("Y mode Error, port not ready ");
        return;
    }
    SerialWrite(link.activePort, bytes, length);  // a lost block shows up as a missing ACK
}

bool ReceiveByteTimed(SerialLink& link, std::uint8_t& byte, unsigned t)
{
    return ReceiveAnswer(link, byte, t, false);
}

void FirmwareProgress(Link& link, std::uint8_t percent)
{
    link.firmwareGauge.maximum = 100;
    link.firmwareGauge.progress = percent;
    ShowGaugeState(link.ui, link.firmwareGauge);
    PumpMessages(link.ui);
}

YmodemResult YmodemSend(Link& link, const std::uint8_t* image, std::string_view name, std::uint32_t length)
{
    using namespace ymodem;
    name = name.substr(0, std::min<std::size_t>(name.find('\0'), 255));
    const YmodemBlock header = YmodemHeaderBlock(name, length);
    FirmwareProgress(link, 0);

    if (SendUntilAcknowledged(link, header, kHeaderWait) >= kErrorLimit) return YmodemResult::Failed;

    std::uint32_t position = 0;
    std::uint32_t remaining = length;
    std::uint16_t blockCounter = 1;
    YmodemBlock block = YmodemDataBlock(image, blockCounter, remaining);
    while (remaining != 0) {
        const auto shown = static_cast<std::uint64_t>(remaining) * 100 / length;
        const bool last = remaining <= block.dataSize;
        YmodemBlock next;
        int errors = 0;
        for (bool first = true;; first = false) {
            PutBlockWithCrc(link, block, true);
            // The gauge, the window's events and the next block (its CRC) are
            // done while this block is on the line: once its ACK is in, only
            // the writing of the next one is left.
            if (first) {
                FirmwareProgress(link, static_cast<std::uint8_t>(100 - shown));
                if (!last) {
                    next = YmodemDataBlock(image + position + block.dataSize,
                                           static_cast<std::uint16_t>(blockCounter + 1), remaining - block.dataSize);
                }
            }
            std::uint8_t answer = 0;
            if (ReceiveAnswer(link, answer, kDataWait, true) && answer == kAck) break;
            if (++errors >= kErrorLimit) return YmodemResult::Failed;
        }
        position += block.dataSize;
        if (last) {
            remaining = 0;
        } else {
            remaining -= block.dataSize;
            ++blockCounter;
            block = next;
        }
    }

    int errors = 0;
    for (;;) {
        YmodemPutByte(link, kEot);
        std::uint8_t answer = 0;
        if (ReceiveByteTimed(link, answer, kEndWait) && answer == kAck) break;
        if (++errors >= kErrorLimit) return YmodemResult::Failed;
    }

    errors = SendUntilAcknowledged(link, YmodemClosingBlock(), kEndWait);
    if (errors >= kErrorLimit) return YmodemResult::Failed;

    // One more EOT, not repeated: a missing ACK only counts on the closing phase's errors.
    YmodemPutByte(link, kEot);
    std::uint8_t answer = 0;
    if (!ReceiveByteTimed(link, answer, kEndWait) || answer != kAck) {
        if (++errors >= kErrorLimit) return YmodemResult::Failed;
    }
    FirmwareProgress(link, 100);
    return YmodemResult::Sent;
}

}  // namespace kr29
