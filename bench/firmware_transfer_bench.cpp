// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer phase of a firmware update: a 131072-byte image sent with YMODEM
// to the emulator's boot loader on a line paced at 46080 bytes per second (a
// UART at 460800 baud). line_ratio is the time taken over the time the image's
// bytes need on that line; wire_ratio counts every byte sent (block heads, CRCs,
// padding, block 0 and the closing block) instead. Both include the fixed waits
// of the batch's end (the boot loader leaves the final EOT unanswered).
//
// pace_ratio leaves those out: a 1024-byte image is sent too, and the time the
// 127 extra 1 KiB blocks of the large one took is divided by the line time of
// their 130048 data bytes (1.005 would be every block's head and CRC alone);
// ms_lost_per_block is what each of those blocks took beyond that line time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "emulator.h"
#include "firmware/firmware_update.h"
#include "firmware/ymodem.h"

namespace {

using namespace kr29;

constexpr std::uint32_t kLineRate = 46080;
constexpr std::uint32_t kImageSize = 131072;
constexpr std::uint32_t kSmallImageSize = 1024;

void BM_FirmwareTransfer(benchmark::State& state)
{
    std::string dir = (std::filesystem::temp_directory_path() / "kr29-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    EmulatorOptions options;
    options.portDir = dir;
    options.bootloader = true;
    options.lineRate = kLineRate;
    Emulator device(options);
    if (!device.Start()) {
        state.SkipWithError(device.LastError().c_str());
        return;
    }

    std::vector<std::uint8_t> image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));

    NullFrontend ui;
    Session session(ui);
    FirmwareUpdateRequest request;
    request.devicePath = device.DevicePath();
    if (OpenFirmwarePort(session, request) == nullptr) {
        state.SkipWithError("cannot open the emulator's port");
        return;
    }

    // One transfer, the boot loader brought back into its download outside the
    // measured time. Seconds taken, or a negative number when it failed.
    auto transfer = [&](std::uint32_t size) {
        if (!DetectBootLoader(session, session.link.activePort)) return -1.0;
        const auto start = std::chrono::steady_clock::now();
        const YmodemResult result = YmodemSend(session.link, image.data(), kFirmwareTransferName, size);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const std::vector<std::uint8_t> sent(image.begin(), image.begin() + size);
        return result == YmodemResult::Sent && device.FirmwareBytes() == sent ? took.count() : -1.0;
    };

    double seconds = 0;
    double extraSeconds = 0;
    for (auto _ : state) {
        const double small = transfer(kSmallImageSize);
        const double large = transfer(kImageSize);
        if (small < 0 || large < 0) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.SetIterationTime(large);
        seconds += large;
        extraSeconds += large - small;
    }
    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;

    const double iterations = static_cast<double>(state.iterations());
    const double imageLineSeconds = static_cast<double>(kImageSize) / kLineRate;
    // 128 blocks of 1029 bytes, block 0 and the closing block of 133, two EOTs.
    const double wireBytes = (kImageSize / 1024) * 1029.0 + 2 * 133.0 + 2;
    const double extraBlocks = (kImageSize - kSmallImageSize) / 1024.0;
    const double extraLineSeconds = (kImageSize - kSmallImageSize) / static_cast<double>(kLineRate);
    if (iterations > 0) {
        state.counters["line_ratio"] = seconds / iterations / imageLineSeconds;
        state.counters["wire_ratio"] = seconds / iterations / (wireBytes / kLineRate);
        state.counters["pace_ratio"] = extraSeconds / iterations / extraLineSeconds;
        state.counters["ms_lost_per_block"] = 1000 * (extraSeconds / iterations - extraLineSeconds) / extraBlocks;
    }
    device.Stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FirmwareTransfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
