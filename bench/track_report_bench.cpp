// SPDX-License-Identifier: GPL-3.0-or-later
// Track report speed for a full log (262144 records): kr29 report's whole work
// (read the SBP file, measure every record, write the page) is to take under 2 s.
// The statistics alone and the page alone are timed too; page_bytes is its size
// and map_points the points the map's line is drawn through.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "full_log.h"
#include "base/frontend.h"
#include "convert/sbp_convert.h"
#include "track/track_report.h"
#include "track/track_stats.h"

namespace {

using namespace kr29;
using bench::kFullLogRecords;
using bench::MakeFullLog;
using bench::ScratchDir;

void BM_WriteTrackReport(benchmark::State& state)
{
    ScratchDir dir;
    const std::string sbp = dir.Write("log.sbp", MakeFullLog());
    const std::string html = (dir.path / "log.html").string();
    NullFrontend ui;
    for (auto _ : state) {
        if (WriteTrackReport(ui, sbp, html, false) != ReportResult::Written) state.SkipWithError("report failed");
    }
    state.counters["page_bytes"] = static_cast<double>(std::filesystem::file_size(html));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
}
BENCHMARK(BM_WriteTrackReport)->Unit(benchmark::kMillisecond);

void BM_ComputeTrackStatistics(benchmark::State& state)
{
    const std::vector<std::uint8_t> log = MakeFullLog();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTrackStatistics(log));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFullLogRecords));
}
BENCHMARK(BM_ComputeTrackStatistics)->Unit(benchmark::kMillisecond);

void BM_TrackReportHtml(benchmark::State& state)
{
    const TrackStatistics stats = ComputeTrackStatistics(MakeFullLog());
    for (auto _ : state) benchmark::DoNotOptimize(TrackReportHtml("log.sbp", stats));
    const MapPoints drawn = ChooseMapPoints(stats.samples, kMaxMapPoints);
    state.counters["map_points"] = static_cast<double>(drawn.line.size() + drawn.dots.size());
}
BENCHMARK(BM_TrackReportHtml)->Unit(benchmark::kMillisecond);

}  // namespace
