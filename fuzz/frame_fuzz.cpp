// SPDX-License-Identifier: GPL-3.0-or-later
// The KRLink receive path as the host runs it: the line's bytes wait in the OS
// (a pipe stands in for the port), and each wait is a real WaitForReply, which
// reads them in chunks into the ring (only while it has room), takes them out
// and feeds the frame parser, leaving what follows an accepted frame for the
// next wait.
//
// Input: byte 0 the id waited for (0: any), byte 1 the wait count (0 to 31;
// from 16 on the reads are 128 bytes, below 10), byte 2 how many piece sizes
// follow (0 to 15), those sizes (each 1 to 256, used in turn: before each wait
// one piece more reaches the OS; with none, all of it at once), then the line's
// bytes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/frontend.h"
#include "fuzz_check.h"
#include "link/link_frame.h"

namespace {

using namespace kr29;
using Bytes = std::vector<std::uint8_t>;

struct Input {
    std::uint8_t wantedId = 0;
    std::uint16_t waitCount = 0;
    Bytes pieceSizes;
    const std::uint8_t* line = nullptr;
    std::size_t lineSize = 0;
};

bool ReadInput(const std::uint8_t* data, std::size_t size, Input& input)
{
    if (size < 3) return false;
    const std::size_t sizeCount = data[2] % 16;
    if (size < 3 + sizeCount) return false;
    input.wantedId = data[0];
    input.waitCount = data[1] % 32;
    input.pieceSizes.assign(data + 3, data + 3 + sizeCount);
    input.line = data + 3 + sizeCount;
    input.lineSize = size - 3 - sizeCount;
    return true;
}

// What the parser makes of the line read straight through, with nothing lost
// or repeated: the payloads of the frames it completes, in order.
std::vector<Bytes> FramesOf(const std::uint8_t* line, std::size_t size, LinkStats& stats)
{
    auto parser = std::make_unique<FrameParser>();
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < size; ++i) {
        if (parser->Feed(line[i]))
            frames.emplace_back(parser->replyBuffer.begin(), parser->replyBuffer.begin() + parser->replyLength);
    }
    stats = parser->stats;
    return frames;
}

// The port record as OpenSerialPort leaves it, on the pipe's reading end.
void OpenOnPipe(Link& link, int readFd)
{
    SerialPort& port = link.port;
    port.capacity = kPortRingCapacity;
    port.ring.assign(kPortRingCapacity, 0);
    port.inputAreaSize = kPortInputAreaSize;
    port.inputArea.assign(kPortInputAreaSize, 0);
    port.handle = readFd;
    link.activePort = &port;
    link.uartGauge.tag = 0;  // the parser steps the gauge per payload byte
}

// The line side: hands the input to the OS a piece at a time.
class Line {
public:
    Line(const Input& input, int writeFd) : input_(input), fd_(writeFd) {}

    // The next piece, as much of it as the pipe takes now.
    void Next()
    {
        std::size_t want = input_.lineSize - at_;
        if (!input_.pieceSizes.empty())
            want = std::min<std::size_t>(want, input_.pieceSizes[piece_++ % input_.pieceSizes.size()] + 1u);
        const ssize_t n = want == 0 ? 0 : ::write(fd_, input_.line + at_, want);
        if (n > 0) at_ += static_cast<std::size_t>(n);
    }
    bool AllSent() const { return at_ == input_.lineSize; }

private:
    const Input& input_;
    int fd_;
    std::size_t at_ = 0;
    std::size_t piece_ = 0;
};

bool NothingUnread(const Link& link, int readFd)
{
    if (link.port.readIndex != link.port.writeIndex) return false;
    int pending = 0;
    return ::ioctl(readFd, FIONREAD, &pending) == 0 && pending == 0;
}

// A frame the parser accepted: what it keeps must be what the frame carried,
// and the host's own sender must frame it back to the same payload.
void CheckAcceptedFrame(const Link& link, const Bytes& expected)
{
    const FrameParser& parser = link.parser;
    const Bytes payload(parser.replyBuffer.begin(), parser.replyBuffer.begin() + parser.replyLength);
    FUZZ_REQUIRE(payload == expected);
    FUZZ_REQUIRE(ReplyText(link, 0, 120).size() <= 120);
    ReplyU32(link, parser.replyLength);

    const Bytes frame = BuildFrame(payload[0], payload.data() + 1, static_cast<std::uint16_t>(payload.size() - 1));
    auto again = std::make_unique<FrameParser>();
    bool completed = false;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        completed = again->Feed(frame[i]);
        FUZZ_REQUIRE(!completed || i + 1 == frame.size());
    }
    FUZZ_REQUIRE(completed && Bytes(again->replyBuffer.begin(), again->replyBuffer.begin() + again->replyLength) ==
                                  payload);
}

// Runs waits until the line is spent; every frame the waits complete must be
// the next one the straight read found, so no byte was lost or read twice.
void ReceiveAll(Link& link, const Input& input, int readFd, int writeFd)
{
    LinkStats expectedStats;
    const std::vector<Bytes> expected = FramesOf(input.line, input.lineSize, expectedStats);
    Line line(input, writeFd);
    std::size_t completed = 0;
    for (;;) {
        line.Next();
        const bool accepted = WaitForReply(link, input.wantedId, input.waitCount) ||
                              (input.wantedId == 0 && link.parser.stats.framesSeen > 0);
        completed += link.parser.stats.framesSeen;
        FUZZ_REQUIRE(completed <= expected.size());
        if (accepted) {
            CheckAcceptedFrame(link, expected[completed - 1]);
            FUZZ_REQUIRE(input.wantedId == 0 || link.parser.replyBuffer[0] == input.wantedId);
        } else if (line.AllSent() && NothingUnread(link, readFd)) {
            break;
        }
    }
    FUZZ_REQUIRE(completed == expected.size());
    const LinkStats& stats = link.parser.stats;
    FUZZ_REQUIRE(stats.ecks == expectedStats.ecks && stats.ea0 == expectedStats.ea0 &&
                 stats.elen == expectedStats.elen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input;
    if (!ReadInput(data, size, input)) return 0;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
    NullFrontend ui;
    auto link = std::make_unique<Link>(ui);
    OpenOnPipe(*link, fds[0]);
    ReceiveAll(*link, input, fds[0], fds[1]);
    link->port.handle = kNoHandle;  // the pipe is closed here, not as a port
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
