// The KRLink receive path: bytes arrive in chunks as reads of the port return
// them, go through the ring and into the frame parser the way ReceiveReply takes
// them, including leaving the bytes after an accepted frame for the next wait.
//
// Input: byte 0 the id waited for (0: any), byte 1 how many chunk sizes follow
// (0 to 15), those sizes (each 1 to 256, used in turn), then the line's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_check.h"
#include "base/frontend.h"
#include "link/link_frame.h"

namespace {

using namespace kr29;

// A frame the parser accepted: what it keeps must be what the frame carried.
void CheckAcceptedFrame(const Link& link)
{
    const FrameParser& parser = link.parser;
    FUZZ_REQUIRE(parser.replyLength >= 1 && parser.replyLength == parser.storeIndex);
    FUZZ_REQUIRE(parser.replyLength <= kReplyBufferSize);
    FUZZ_REQUIRE(ReplyText(link, 0, 120).size() <= 120);
    ReplyU32(link, parser.replyLength);

    // The same payload framed by our sender parses back to itself.
    const std::vector<std::uint8_t> frame =
        BuildFrame(parser.replyBuffer[0], parser.replyBuffer.data() + 1, static_cast<std::uint16_t>(parser.replyLength - 1));
    auto again = std::make_unique<FrameParser>();
    bool completed = false;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        completed = again->Feed(frame[i]);
        FUZZ_REQUIRE(!completed || i + 1 == frame.size());
    }
    FUZZ_REQUIRE(completed && again->replyLength == parser.replyLength);
    FUZZ_REQUIRE(std::equal(parser.replyBuffer.begin(), parser.replyBuffer.begin() + parser.replyLength,
                            again->replyBuffer.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::uint8_t wantedId = data[0];
    const std::size_t sizeCount = data[1] % 16;
    if (size < 2 + sizeCount) return 0;
    const std::uint8_t* sizes = data + 2;
    const std::uint8_t* line = sizes + sizeCount;
    const std::size_t lineSize = size - 2 - sizeCount;

    NullFrontend ui;
    auto link = std::make_unique<Link>(ui);
    SerialPort& port = link->port;
    port.capacity = kPortRingCapacity;
    port.ring.assign(kPortRingCapacity, 0);
    link->activePort = &port;
    link->uartGauge.tag = 0;  // the parser steps the gauge per payload byte

    std::size_t at = 0;
    std::size_t chunk = 0;
    do {
        if (at < lineSize) {
            const std::size_t want = sizeCount == 0 ? 128 : std::size_t{sizes[chunk++ % sizeCount]} + 1;
            const std::size_t got = std::min(want, lineSize - at);
            PutIntoRing(port, line + at, got);
            at += got;
        }
        // One wait's worth: take bytes until a wanted frame completes.
        link->parser.stats.framesSeen = 0;
        for (int b; (b = RxBufferGet(&port)) >= 0;) {
            if (!link->parser.Feed(static_cast<std::uint8_t>(b))) continue;
            ++link->parser.stats.framesSeen;
            CheckAcceptedFrame(*link);
            const std::uint8_t id = link->parser.replyBuffer[0];
            if (id == wantedId || wantedId == 0) break;
        }
    } while (at < lineSize || port.readIndex != port.writeIndex);
    return 0;
}
