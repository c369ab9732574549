// SPDX-License-Identifier: GPL-3.0-or-later
// SBP export speed: an 8 MiB log (262144 records) to NMEA and PLT, without
// GPSBabel, and to all four files with our own GPX and KML. Reported as
// records per second (items_per_second).
#include <benchmark/benchmark.h>

#include "full_log.h"
#include "base/frontend.h"
#include "track/sbp_record.h"
#include "convert/sbp_convert.h"
#include "base/whole_file.h"

namespace {

using namespace kr29;
using bench::kFullLogRecords;
using bench::MakeFullLog;
using bench::ScratchDir;

// The whole conversion as the Convert button runs it, minus GPSBabel: read the
// SBP file, write the NMEA and PLT files.
void BM_ConvertSbpFileWithoutGpsbabel(benchmark::State& state)
{
    ScratchDir dir;
    const std::string sbp = dir.Write("log.sbp", MakeFullLog());
    NullFrontend ui;
    TrackExportOptions options;
    options.outputDirectory = dir.path.string();
    options.gpsbabelProgram = (dir.path / "no-gpsbabel").string();  // found missing at once
    options.writer = GpxKmlWriter::Gpsbabel;                         // and not replaced by ours
    for (auto _ : state) {
        ConvertStatistics statistics;
        ConvertReport report;
        if (ConvertSbpFile(ui, sbp, "log", options, statistics, report) != kLoadOk || statistics.total != kFullLogRecords)
            state.SkipWithError("conversion failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
    state.SetLabel("records");
}
BENCHMARK(BM_ConvertSbpFileWithoutGpsbabel)->Unit(benchmark::kMillisecond);

// All four files as a machine without GPSBabel writes them: read the SBP
// file, write NMEA, PLT, GPX and KML. Target: under 1 s.
void BM_ConvertSbpFileWithOwnGpxAndKml(benchmark::State& state)
{
    ScratchDir dir;
    const std::string sbp = dir.Write("log.sbp", MakeFullLog());
    NullFrontend ui;
    TrackExportOptions options;
    options.outputDirectory = dir.path.string();
    options.writer = GpxKmlWriter::Builtin;
    for (auto _ : state) {
        ConvertStatistics statistics;
        ConvertReport report;
        if (ConvertSbpFile(ui, sbp, "log", options, statistics, report) != kLoadOk || !report.problems.empty() ||
            !report.kmlGenerated)
            state.SkipWithError("conversion failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
    state.SetLabel("records");
}
BENCHMARK(BM_ConvertSbpFileWithOwnGpxAndKml)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GPX and KML files alone, from the log in memory.
void BM_WriteGpxAndKmlFiles(benchmark::State& state)
{
    ScratchDir dir;
    const std::vector<std::uint8_t> log = MakeFullLog();
    for (auto _ : state) {
        std::vector<std::string> problems;
        WriteGpxAndKmlFiles(log, (dir.path / "log.gpx").string(), (dir.path / "log.kml").string(), "log", false,
                            problems);
        if (!problems.empty()) state.SkipWithError(problems.front().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
}
BENCHMARK(BM_WriteGpxAndKmlFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text alone, in memory, block by block.
void BM_WriteNmeaBlocks(benchmark::State& state)
{
    const std::vector<std::uint8_t> log = MakeFullLog();
    std::string text;
    text.reserve(kExportTextBufferSize);
    for (auto _ : state) {
        for (std::size_t first = 0; first < kFullLogRecords; first += kExportBlockRecords)
            benchmark::DoNotOptimize(WriteNmeaBlock(log.data() + first * kSbpRecordSize, kExportBlockRecords, text));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
}
BENCHMARK(BM_WriteNmeaBlocks)->Unit(benchmark::kMillisecond);

void BM_WritePltBlocks(benchmark::State& state)
{
    const std::vector<std::uint8_t> log = MakeFullLog();
    std::string text;
    text.reserve(kExportTextBufferSize);
    for (auto _ : state) {
        for (std::size_t first = 0; first < kFullLogRecords; first += kExportBlockRecords)
            benchmark::DoNotOptimize(
                WritePltBlock(log.data() + first * kSbpRecordSize, kExportBlockRecords, text, first == 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
}
BENCHMARK(BM_WritePltBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
