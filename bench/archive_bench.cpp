// SPDX-License-Identifier: GPL-3.0-or-later
// The incremental log archive against a full download.
//
// BM_ArchiveNinetyPercentUpToDate: a 32768-point log (1 MiB) on a line paced
// at 46080 bytes per second (a UART at 460800 baud). Each iteration brings an
// empty archive up to date (the whole log: full_s) and an archive that holds
// the first 90 % of the log (update_s: the first block and the block at the
// archive's end read again, then the last 10 %). ratio = update_s / full_s;
// the two blocks read again make it a little more than 0.10.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "emulator.h"
#include "transfer/log_archive.h"

namespace {

using namespace kr29;

constexpr std::uint32_t kPoints = 32768;
constexpr std::uint32_t kSerial = 12345;

std::string MakeTempDir()
{
    std::string dir = (std::filesystem::temp_directory_path() / "kr29-bench-XXXXXX").string();
    return ::mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

// An archive that holds the first points of log, as an earlier run leaves it.
void PrepareArchive(const std::string& dir, const std::vector<std::uint8_t>& log, std::uint32_t points)
{
    const std::filesystem::path folder = std::filesystem::path(dir) / std::to_string(kSerial);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(folder);
    if (points == 0) return;
    std::ofstream(folder / "log-0001.sbp", std::ios::binary)
        .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(points) * 32);
    std::ofstream(folder / kArchiveStateFileName) << "kr29-archive 1\nfile log-0001.sbp\n";
}

void BM_ArchiveNinetyPercentUpToDate(benchmark::State& state)
{
    const std::string dir = MakeTempDir();
    if (dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    EmulatorOptions options;
    options.portDir = dir;
    options.points = kPoints;
    options.lineRate = static_cast<std::uint32_t>(state.range(0));
    Emulator device(options);
    if (!device.Start()) {
        state.SkipWithError(device.LastError().c_str());
        return;
    }
    NullFrontend ui;
    Session session(ui);
    session.link.activePort =
        OpenSerialPort(device.LinkPath(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
    if (session.link.activePort == nullptr) {
        state.SkipWithError("cannot open the emulator's port");
        return;
    }
    session.deviceInfo.logPoints = kPoints;
    session.deviceInfo.serialNumber = kSerial;
    const std::vector<std::uint8_t> log = device.LogBytes();
    ArchiveOptions archive;
    archive.directory = dir + "/archive";

    // Seconds of one update of an archive that holds the first points.
    auto timeUpdate = [&](std::uint32_t points, std::uint32_t expectNew) {
        PrepareArchive(archive.directory, log, points);
        ArchiveReport report;
        const auto start = std::chrono::steady_clock::now();
        const ArchiveResult result = UpdateLogArchive(session, archive, report);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (result != ArchiveResult::Updated || report.newPoints != expectNew || report.points != kPoints) return -1.0;
        return took.count();
    };
    double full = 0, update = 0;
    for (auto _ : state) {
        const double fullSeconds = timeUpdate(0, kPoints);
        const double updateSeconds = timeUpdate(kPoints / 10 * 9, kPoints - kPoints / 10 * 9);
        if (fullSeconds < 0 || updateSeconds < 0) {
            state.SkipWithError("an archive update failed");
            break;
        }
        state.SetIterationTime(updateSeconds);
        full += fullSeconds;
        update += updateSeconds;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["full_s"] = full / n;
    state.counters["update_s"] = update / n;
    state.counters["ratio"] = full > 0 ? update / full : 0;
    CloseSerialPort(session.link.activePort);
    device.Stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ArchiveNinetyPercentUpToDate)->Arg(46080)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
