#include "convert/day_files.h"

#include <filesystem>

#include "base/file_names.h"
#include "track/day_split.h"
#include "track/sbp_record.h"

namespace kr29 {

bool WriteDayFiles(Frontend& ui, std::span<const std::uint8_t> log, const TimeZone& zone,
                   const std::string& directory, const TrackExportOptions& options,
                   std::vector<std::string>& problems)
{
    std::error_code ec;
    std::filesystem::create_directories(PathOf(directory), ec);
    if (ec) {
        problems.push_back("Cannot create " + directory + ": " + ec.message());
        return false;
    }
    const DaySplit split = SplitByDay(log, zone);
    TrackExportOptions dayOptions = options;
    dayOptions.outputDirectory = directory;
    const std::size_t before = problems.size();
    for (const DayRecords& day : split.days) {
        ui.AddProgressLine(day.date + ": " + std::to_string(day.bytes.size() / kSbpRecordSize) + " points");
        ConvertStatistics statistics;
        ConvertReport report;
        ConvertSbpData(ui, day.bytes, day.date, dayOptions, statistics, report);
        problems.insert(problems.end(), report.problems.begin(), report.problems.end());
    }
    if (split.undated != 0)
        ui.AddProgressLine(std::to_string(split.undated) + " points without a valid date and time are in no day file");
    ui.AddProgressLine("Days written: " + std::to_string(split.days.size()) + " (" + zone.name + ") in " + directory);
    return problems.size() == before;
}

}  // namespace kr29
