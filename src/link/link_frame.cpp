// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link_frame.h"

namespace kr29 {

// Feed steps the gauge through this pointer, so the parser of a Link always refers to the gauge of
// that same Link.
Link::Link(Frontend& frontend) : SerialLink(frontend) { parser.uartGauge = &uartGauge; }

std::uint16_t FrameChecksum(const std::uint8_t* bytes, std::uint16_t length)
{
    std::uint16_t sum = 0;
    // Adds every byte modulo 65536, and the result keeps only the low 15 bits: the bytes 05 02
    // give 7, and a sum of 0x8001 gives 1.
    for (std::uint16_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum & 0x7FFF;
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t id, const std::uint8_t* data, std::uint16_t length)
{
    // The checksum covers the id as well as the data, which are the same bytes Feed adds up as
    // payload, and the length counts the id too: id 0x05 with data {0x02} gives the frame A0 A2 02
    // 00 05 02 07 00 B0 B3.
    const std::uint16_t c = static_cast<std::uint16_t>((FrameChecksum(data, length) + id) & 0x7FFF);
    const unsigned payload = static_cast<unsigned>(length) + 1;
    std::vector<std::uint8_t> frame;
    // Five header bytes plus two checksum bytes and two end bytes make nine bytes besides the
    // data.
    frame.reserve(length + 9u);
    frame.insert(frame.end(), {0xA0, 0xA2, static_cast<std::uint8_t>(payload & 0xFF),
                               static_cast<std::uint8_t>((payload >> 8) & 0xFF), id});
    frame.insert(frame.end(), data, data + length);
    frame.insert(frame.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8), 0xB0, 0xB3});
    return frame;
}

void SendCommand(SerialPort* port, std::uint8_t id)
{
    // The payload is the id alone, so the checksum is the id itself: kSync gives A0 A2 01 00 01 01
    // 00 B0 B3.
    const std::uint8_t frame[9] = {0xA0, 0xA2, 0x01, 0x00, id, id, 0x00, 0xB0, 0xB3};
    SerialWrite(port, frame, sizeof frame);
}

void SendCommandByte(SerialPort* port, std::uint8_t id, std::uint8_t argument)
{
    // The sum is at most 0xFF + 0xFF = 0x1FE, so it fits 15 bits without a mask; id 0x05 with
    // argument 6 gives the checksum bytes 0B 00.
    const unsigned sum = static_cast<unsigned>(id) + argument;
    const std::uint8_t frame[10] = {0xA0, 0xA2, 0x02, 0x00, id, argument,
                                    static_cast<std::uint8_t>(sum & 0xFF), static_cast<std::uint8_t>(sum >> 8),
                                    0xB0, 0xB3};
    SerialWrite(port, frame, sizeof frame);
}

bool SendFrame(SerialPort* port, std::uint8_t id, const std::uint8_t* data, std::uint16_t length)
{
    // Three writes: header, data, trailer, so a large block needs no copy.
    const std::uint16_t c = static_cast<std::uint16_t>((FrameChecksum(data, length) + id) & 0x7FFF);
    const unsigned payload = static_cast<unsigned>(length) + 1;
    const std::uint8_t head[5] = {0xA0, 0xA2, static_cast<std::uint8_t>(payload & 0xFF),
                                  static_cast<std::uint8_t>((payload >> 8) & 0xFF), id};
    const std::uint8_t tail[4] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8), 0xB0, 0xB3};
    SerialWrite(port, head, sizeof head);
    SerialWrite(port, data, length);
    SerialWrite(port, tail, sizeof tail);
    // Returns true whatever the three writes did.
    return true;
}

bool FrameParser::Feed(std::uint8_t byte)
{
    // Each state is a position in the frame: 0 hunts for A0, 1 wants A2, 2 and 3 take the
    // little-endian length, 4 stores the payload, 5 and 6 compare the checksum, and 7 and 8 take
    // the end bytes.
    switch (state) {
    case 0:
        if (byte == 0xA0) state = 1;
        return false;
    case 1:
        if (byte == 0xA2) {
            state = 2;
        } else {
            ++stats.ea0;
            state = 0;
        }
        return false;
    case 2:
        remaining = byte;
        // replyLength takes the new length as soon as it arrives, before the payload or the
        // checksum has been checked.
        replyLength = static_cast<std::uint16_t>((replyLength & 0xFF00) | byte);
        state = 3;
        return false;
    case 3:
        remaining = static_cast<std::uint16_t>(remaining | (byte << 8));
        replyLength = static_cast<std::uint16_t>((replyLength & 0x00FF) | (byte << 8));
        // A length of 0 would leave no room even for the id byte, so the frame is rejected.
        if (remaining == 0) {
            ++stats.elen;
            state = 0;
        } else {
            // The checksum and the store position restart for each frame, so the id byte lands in
            // replyBuffer[0].
            checksum = 0;
            storeIndex = 0;
            state = 4;
        }
        return false;
    case 4:
        if (storeIndex >= kReplyBufferSize) {
            state = 0;  // longer than the buffer: dropped, hunt for a new start
            return false;
        }
        if (uartGauge != nullptr && uartGauge->tag == 0) ++uartGauge->progress;
        --remaining;
        checksum = static_cast<std::uint16_t>(checksum + byte);
        replyBuffer[storeIndex++] = byte;
        if (remaining == 0) {
            // The same 15-bit mask the sender applies; the checksum is then compared low byte
            // first, then high byte.
            checksum &= 0x7FFF;
            state = 5;
        }
        return false;
    case 5:
        if (byte == (checksum & 0xFF)) {
            state = 6;
        } else {
            ++stats.ecks;
            state = 0;
        }
        return false;
    case 6:
        if (byte == (checksum >> 8)) {
            state = 7;
        } else {
            ++stats.ecks;
            state = 0;
        }
        return false;
    // The parser stays here through any number of other bytes until 0xB0 arrives.
    case 7:
        if (byte == 0xB0)
            state = 8;
        else
            ++stats.skipped;  // anything else is skipped
        return false;
    case 8:
        // Returns to state 0 whatever the byte is, so a wrong last byte costs only this frame.
        state = 0;
        if (byte == 0xB3) return true;
        ++stats.eend;
        return false;
    default:
        state = 0;
        return false;
    }
}

void FrameParser::ResetStats()
{
    // state and framesSeen are left as they are, so a half-received frame carries on after this
    // call.
    stats.ecks = stats.ea0 = stats.elen = stats.skipped = stats.eend = 0;
    checksum = 0;
    remaining = 0;
}

std::optional<std::uint8_t> ReceiveReply(Link& link, std::uint8_t wantedId, std::uint16_t waitCount)
{
    FrameParser& parser = link.parser;
    // Messages are pumped once every 200 polls, not on each poll.
    int pumpCountdown = 200;
    // n is checked after each poll, so the loop polls waitCount + 1 times before it gives up; a
    // waitCount of 0 still polls once.
    unsigned n = waitCount;
    for (;;) {
        PollSerialInput(link, 1);
        if (--pumpCountdown == 0) {
            pumpCountdown = 200;
            PumpMessages(link.ui);
        }
        // Comparing this value after the drain redraws the gauge only when Feed actually stepped
        // it.
        const long gaugeBefore = link.uartGauge.progress;
        int accepted = -1;
        for (int b; (b = RxBufferGet(link.activePort)) >= 0;) {
            if (!parser.Feed(static_cast<std::uint8_t>(b))) continue;
            ++parser.stats.framesSeen;
            const std::uint8_t id = parser.replyBuffer[0];
            // A wantedId of 0 accepts the first complete frame of any id; frames with other ids
            // are counted and passed over.
            if (id == wantedId || wantedId == 0) {
                accepted = id;  // later bytes stay in the ring for the next wait
                break;
            }
        }
        if (link.uartGauge.progress != gaugeBefore) ShowGaugeState(link.ui, link.uartGauge);
        if (accepted >= 0) return static_cast<std::uint8_t>(accepted);
        if (n == 0 || DeviceRemoved(link)) return std::nullopt;
        --n;
    }
}

bool WaitForReply(Link& link, std::uint8_t wantedId, std::uint16_t waitCount)
{
    link.parser.stats.framesSeen = 0;
    // Long waits read in chunks of 128 bytes and short ones in chunks of 10.
    if (link.activePort != nullptr) link.activePort->readChunkSize = waitCount >= 16 ? 128 : 10;
    return ReceiveReply(link, wantedId, waitCount) == wantedId;
}

void ResetLinkStats(Link& link) { link.parser.ResetStats(); }

bool ReplyHasData(const Link& link, std::size_t dataBytes)
{
    // replyLength counts the id byte, hence the 1: a 4-byte field needs a length of at least 5.
    return link.parser.replyLength >= 1 + dataBytes;
}

std::uint32_t ReplyU32(const Link& link, std::size_t dataOffset)
{
    const auto& b = link.parser.replyBuffer;
    const std::size_t i = 1 + dataOffset;
    // Returns 0 rather than read past replyBuffer; a dataOffset of 0 reads replyBuffer[1] to [4],
    // lowest byte first.
    if (i + 4 > b.size()) return 0;
    return static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
           static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
}

std::string ReplyText(const Link& link, std::size_t dataOffset, std::size_t maxChars)
{
    const auto& b = link.parser.replyBuffer;
    std::size_t end = link.parser.replyLength;  // payload bytes of the frame
    // The clamp is needed because the length field can reach 65535 while the buffer holds only
    // kReplyBufferSize bytes.
    if (end > b.size()) end = b.size();
    std::string text;
    // Stops at the end of the frame, at the first zero byte or at maxChars, whichever comes first.
    for (std::size_t i = 1 + dataOffset; i < end && b[i] != 0 && text.size() < maxChars; ++i) {
        text += static_cast<char>(b[i]);
    }
    return text;
}

}  // namespace kr29
