// SPDX-License-Identifier: GPL-3.0-or-later
// Frame parser throughput: a stream of 8 KB block replies, as a log download sees it.
#include <benchmark/benchmark.h>

#include "link/link_frame.h"

namespace {

// Concatenates frames copies of one reply frame with id 0x84 and dataBytes bytes of filler, so the
// parser sees consecutive whole frames.
std::vector<std::uint8_t> BlockReplies(int frames, std::uint16_t dataBytes)
{
    std::vector<std::uint8_t> data(dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::vector<std::uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        auto frame = kr29::BuildFrame(0x84, data.data(), dataBytes);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

void BM_FrameParser(benchmark::State& state)
{
    const auto stream = BlockReplies(16, static_cast<std::uint16_t>(state.range(0)));
    kr29::FrameParser parser;
    kr29::Gauge gauge{kr29::GaugeId::Uart, 0, 1 << 30, 0};
    parser.uartGauge = &gauge;
    long frames = 0;
    for (auto _ : state) {
        // Feed reports each completed frame once; since the stream holds whole frames, every pass
        // starts at a frame boundary.
        for (std::uint8_t b : stream) frames += parser.Feed(b) ? 1 : 0;
    }
    benchmark::DoNotOptimize(frames);
    // Throughput counts every byte of the stream, frame overhead included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
// 8192 matches a log block reply; 16 shows the cost per frame.
BENCHMARK(BM_FrameParser)->Arg(8192)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
