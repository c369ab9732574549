// The transfer phase of a firmware update: a 131072-byte image sent with YMODEM
// to the emulator's boot loader on a line paced at 46080 bytes per second (a
// UART at 460800 baud). line_ratio is the time taken over the time the image's
// bytes need on that line; wire_ratio counts every byte sent (block heads, CRCs,
// padding, block 0 and the closing block) instead.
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

    double seconds = 0;
    for (auto _ : state) {
        // The boot loader back in its download, outside the measured time.
        if (!DetectBootLoader(session, session.link.activePort)) {
            state.SkipWithError("boot loader not found");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::uint8_t result = YmodemSend(session.link, image.data(), kFirmwareTransferName, kImageSize);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        if (result != kYmodemOk || device.FirmwareBytes() != image) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;

    const double iterations = static_cast<double>(state.iterations());
    const double imageLineSeconds = static_cast<double>(kImageSize) / kLineRate;
    // 128 blocks of 1029 bytes, block 0 and the closing block of 133, two EOTs.
    const double wireBytes = (kImageSize / 1024) * 1029.0 + 2 * 133.0 + 2;
    if (iterations > 0) {
        state.counters["line_ratio"] = seconds / iterations / imageLineSeconds;
        state.counters["wire_ratio"] = seconds / iterations / (wireBytes / kLineRate);
    }
    device.Stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FirmwareTransfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
