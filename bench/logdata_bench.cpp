// SPDX-License-Identifier: GPL-3.0-or-later
// The log download and the browse grid.
//
// BM_LogDownload/46080: a 65536-point log (2 MiB) read from the emulator on a
// line paced at 46080 bytes per second (a UART at 460800 baud). line_ratio is
// the achieved rate of log bytes over the line rate; the request frames and
// the frame overhead of the answers (9 bytes a block) are part of the cost.
// BM_LogDownload/0: the same on an unpaced pseudo-terminal; bytes_per_second
// shows what the host side manages when the line is no limit.
// BM_LogDownloadRecorded/46080: the paced download with the line recorded (as
// kr29 --record does); its time over BM_LogDownload/46080's is the cost of recording.
// BM_GridFill: 65536 records appended as a download hands them over (256 per
// 8 KB block); heap_bytes is what the grid holds afterwards.
// BM_GridVisibleCells: the cell texts of one screen of the grid (12 rows), as
// the view asks for them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "emulator.h"
#include "link/line_record.h"
#include "track/log_grid.h"
#include "transfer/block_download.h"

namespace {

using namespace kr29;

constexpr std::uint32_t kPoints = 65536;
constexpr std::uint32_t kLogBytes = kPoints * 32;

std::string MakeTempDir()
{
    std::string dir = (std::filesystem::temp_directory_path() / "kr29-bench-XXXXXX").string();
    return ::mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

void RunLogDownload(benchmark::State& state, bool record)
{
    const auto lineRate = static_cast<std::uint32_t>(state.range(0));
    const std::string dir = MakeTempDir();
    if (dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    EmulatorOptions options;
    options.portDir = dir;
    options.points = kPoints;
    options.lineRate = lineRate;
    Emulator device(options);
    if (!device.Start()) {
        state.SkipWithError(device.LastError().c_str());
        return;
    }
    NullFrontend ui;
    Session session(ui);
    LineRecorder recorder;
    std::string error;
    if (record && !recorder.Start(dir + "/trace.jsonl", "bench_logdata", "", {}, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (record) session.link.port.recorder = &recorder;
    session.link.activePort =
        OpenSerialPort(device.LinkPath(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
    if (session.link.activePort == nullptr) {
        state.SkipWithError("cannot open the emulator's port");
        return;
    }
    session.deviceInfo.logPoints = kPoints;
    LogGrid grid;
    const std::string file = dir + "/log.sbp";

    double seconds = 0;
    for (auto _ : state) {
        std::filesystem::remove(file);
        const auto start = std::chrono::steady_clock::now();
        const DownloadResult result = BlockDownload(session, DownloadKind::Log, file, &grid);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        if (result != DownloadResult::Complete || std::filesystem::file_size(file) != kLogBytes) {
            state.SkipWithError("the download failed");
            break;
        }
    }
    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;
    device.Stop();
    std::filesystem::remove_all(dir);

    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLogBytes);
    if (iterations > 0 && lineRate != 0) {
        state.counters["line_ratio"] = kLogBytes / (seconds / iterations) / lineRate;
    }
}
void BM_LogDownload(benchmark::State& state) { RunLogDownload(state, false); }
void BM_LogDownloadRecorded(benchmark::State& state) { RunLogDownload(state, true); }
BENCHMARK(BM_LogDownload)->Arg(46080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LogDownloadRecorded)->Arg(46080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LogDownload)->Arg(0)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> SampleRecords()
{
    std::vector<std::uint8_t> bytes(kLogBytes);
    for (std::uint32_t i = 0; i < kPoints; ++i) {
        SbpRecord r;
        r.hdop = 7;
        r.satellites = 9;
        r.utc = PackDateTime(2016, 9, 7, 12, static_cast<int>(i / 60 % 60), static_cast<int>(i % 60));
        r.latitude = 225123456 + static_cast<std::int32_t>(i);
        r.longitude = 1140512347 - static_cast<std::int32_t>(i);
        r.speed = static_cast<std::uint16_t>(i);
        EncodeSbpRecord(r, bytes.data() + static_cast<std::size_t>(i) * 32);
    }
    return bytes;
}

void BM_GridFill(benchmark::State& state)
{
    const std::vector<std::uint8_t> records = SampleRecords();
    std::size_t heap = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        {
            LogGrid grid;
            grid.ResetLogGrid(kPoints);
            for (std::uint32_t first = 0; first < kPoints; first += 256) {
                grid.AppendLogGrid(records.data() + static_cast<std::size_t>(first) * 32, 256);
            }
            heap = mallinfo2().uordblks - before;
            benchmark::DoNotOptimize(grid.LogByteSum());
        }
    }
    state.counters["heap_bytes"] = static_cast<double>(heap);
    state.counters["records"] = kPoints;
}
BENCHMARK(BM_GridFill)->Unit(benchmark::kMillisecond);

void BM_GridVisibleCells(benchmark::State& state)
{
    const std::vector<std::uint8_t> records = SampleRecords();
    LogGrid grid;
    grid.ResetLogGrid(kPoints);
    grid.AppendLogGrid(records.data(), kPoints);
    std::uint32_t top = 1;
    for (auto _ : state) {
        for (std::uint32_t row = top; row < top + 12; ++row) {
            for (int column = 0; column < kLogGridColumnCount; ++column) benchmark::DoNotOptimize(grid.Cell(row, column));
        }
        top = top % (kPoints - 12) + 12;
    }
}
BENCHMARK(BM_GridVisibleCells)->Unit(benchmark::kMicrosecond);

}  // namespace
