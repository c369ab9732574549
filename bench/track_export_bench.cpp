// SBP export speed: an 8 MiB log (262144 records) to NMEA and PLT, without GPSBabel.
// Reported as records per second (items_per_second).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "link/frontend.h"
#include "track/sbp_record.h"
#include "track/track_export.h"
#include "track/whole_file.h"

namespace {

using namespace kr29;

constexpr std::size_t kRecords = kWholeFileLimit / kSbpRecordSize;  // 262144

// A plausible log: one record a second along a line, valid times throughout.
std::vector<std::uint8_t> MakeLog()
{
    std::vector<std::uint8_t> bytes(kRecords * kSbpRecordSize);
    for (std::size_t i = 0; i < kRecords; ++i) {
        SbpRecord r;
        r.hdop = static_cast<std::uint8_t>(5 + i % 9);
        r.satellites = 9;
        r.msec = static_cast<std::uint16_t>(i * 250 % 1000);
        const std::size_t s = i % 86400;
        r.utc = PackDateTime(2016, 9, 1 + static_cast<int>(i / 86400), static_cast<int>(s / 3600),
                             static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
        r.latitude = 225000000 + static_cast<std::int32_t>(i * 123);
        r.longitude = 1140500000 - static_cast<std::int32_t>(i * 234);
        r.altitude = static_cast<std::int32_t>(i % 5000) - 1000;
        r.speed = static_cast<std::uint16_t>(i % 3000);
        r.course = static_cast<std::uint16_t>(i % 36000);
        EncodeSbpRecord(r, bytes.data() + i * kSbpRecordSize);
    }
    return bytes;
}

struct ScratchDir {
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kr29-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// The whole conversion as the Convert button runs it, minus GPSBabel: read the
// SBP file, write the NMEA and PLT files.
void BM_ConvertSbpFileWithoutGpsbabel(benchmark::State& state)
{
    ScratchDir dir;
    const std::vector<std::uint8_t> log = MakeLog();
    const std::string sbp = (dir.path / "log.sbp").string();
    std::ofstream(sbp, std::ios::binary).write(reinterpret_cast<const char*>(log.data()),
                                               static_cast<std::streamsize>(log.size()));
    NullFrontend ui;
    TrackExportOptions options;
    options.outputDirectory = dir.path.string();
    options.gpsbabelProgram = (dir.path / "no-gpsbabel").string();  // found missing at once
    for (auto _ : state) {
        ConvertStatistics statistics;
        ConvertReport report;
        if (ConvertSbpFile(ui, sbp, "log", options, statistics, report) != kLoadOk || statistics.total != kRecords)
            state.SkipWithError("conversion failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
    state.SetLabel("records");
}
BENCHMARK(BM_ConvertSbpFileWithoutGpsbabel)->Unit(benchmark::kMillisecond);

// The text alone, in memory, block by block.
void BM_WriteNmeaBlocks(benchmark::State& state)
{
    const std::vector<std::uint8_t> log = MakeLog();
    std::string text;
    text.reserve(kExportTextBufferSize);
    for (auto _ : state) {
        for (std::size_t first = 0; first < kRecords; first += kExportBlockRecords)
            benchmark::DoNotOptimize(WriteNmeaBlock(log.data() + first * kSbpRecordSize, kExportBlockRecords, text));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_WriteNmeaBlocks)->Unit(benchmark::kMillisecond);

void BM_WritePltBlocks(benchmark::State& state)
{
    const std::vector<std::uint8_t> log = MakeLog();
    std::string text;
    text.reserve(kExportTextBufferSize);
    for (auto _ : state) {
        for (std::size_t first = 0; first < kRecords; first += kExportBlockRecords)
            benchmark::DoNotOptimize(
                WritePltBlock(log.data() + first * kSbpRecordSize, kExportBlockRecords, text, first == 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_WritePltBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
