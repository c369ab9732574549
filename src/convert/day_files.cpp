// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/day_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/file_names.h"
#include "platform/whole_file_writer.h"
#include "track/day_split.h"
#include "track/sbp_record.h"

namespace kr29 {
namespace {

// Beside the day files: what each day's set was made from, so a later run
// writes only the days whose records changed.
constexpr char kMadeDaysFile[] = "days.state";

std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// One line per day: its date, its records' length and their hash.
std::string DayKey(const DayRecords& day)
{
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(day.bytes)));
    return day.date + " " + std::to_string(day.bytes.size()) + " " + hash;
}

// What the files were made with: another zone or other options make every day anew.
std::string MadeDaysHeader(const TimeZone& zone, const TrackExportOptions& options)
{
    return "kr29-days 1 " + zone.name + (options.splitTrack ? " split" : "");
}

std::set<std::string> ReadMadeDays(const std::string& path, const std::string& header)
{
    std::set<std::string> days;
    std::ifstream in(PathOf(path));
    std::string line;
    if (!std::getline(in, line) || line != header) return days;
    while (std::getline(in, line)) days.insert(line);
    return days;
}

void WriteMadeDays(const std::string& path, const std::string& header, const std::set<std::string>& days)
{
    std::string text = header + "\n";
    for (const std::string& day : days) text += day + "\n";
    std::string error;
    ReplaceFileContents(path, text, error);  // without it the next run only writes every day again
}

// One day's set, unless the set made before from the same records is still
// there; nowMade gets the day when its set is sound. True when it was written.
bool WriteDaySet(Frontend& ui, const DayRecords& day, const TrackExportOptions& options,
                 const std::set<std::string>& made, std::set<std::string>& nowMade, std::vector<std::string>& problems)
{
    const std::string points = std::to_string(day.bytes.size() / kSbpRecordSize) + " points";
    const std::string key = DayKey(day);
    std::error_code ec;
    if (made.count(key) != 0 && std::filesystem::exists(PathOf(options.outputDirectory) / PathOf(day.date + ".NMEA"), ec)) {
        ui.AddProgressLine(day.date + ": " + points + ", unchanged");
        nowMade.insert(key);
        return false;
    }
    ui.AddProgressLine(day.date + ": " + points);
    ConvertStatistics statistics;
    ConvertReport report;
    ConvertSbpData(ui, day.bytes, day.date, options, statistics, report);
    problems.insert(problems.end(), report.problems.begin(), report.problems.end());
    if (report.problems.empty()) nowMade.insert(key);
    return true;
}

}  // namespace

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
    const std::string madePath = TextOf(PathOf(directory) / kMadeDaysFile);
    const std::string header = MadeDaysHeader(zone, options);
    const std::set<std::string> made = ReadMadeDays(madePath, header);
    std::set<std::string> nowMade;
    std::size_t written = 0;
    for (const DayRecords& day : split.days) written += WriteDaySet(ui, day, dayOptions, made, nowMade, problems) ? 1 : 0;
    // Only once every day's files are in place (each is on the disk when it is):
    // after a failure the record stays as it was, and the next run judges the
    // days against it again.
    if (problems.size() == before) WriteMadeDays(madePath, header, nowMade);
    if (split.undated != 0)
        ui.AddProgressLine(std::to_string(split.undated) + " points without a valid date and time are in no day file");
    ui.AddProgressLine("Days written: " + std::to_string(written) + " of " + std::to_string(split.days.size()) + " (" +
                       zone.name + ") in " + directory);
    return problems.size() == before;
}

}  // namespace kr29
