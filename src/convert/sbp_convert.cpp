// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/sbp_convert.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/file_names.h"
#include "base/side_thread.h"
#include "base/whole_file.h"
#include "platform/gpsbabel_location.h"
#include "platform/open_document.h"
#include "platform/output_file.h"
#include "platform/run_program.h"
#include "platform/whole_file_writer.h"
#include "track/gps_track.h"
#include "track/gpx_kml_text.h"

namespace kr29 {

namespace {

// The GPX and KML runs read the same NMEA file and write different files, so
// they run side by side, each on a thread of its own with its own time limit.
// Meanwhile this thread keeps the window alive and says what runs.
// Only the runs wanted start.
std::array<std::string, 2> RunGpsbabelPair(Frontend& ui, const std::array<std::vector<std::string>, 2>& arguments,
                                           const std::array<std::string, 2>& outputNames,
                                           const std::string& directory, int timeoutMs, std::array<bool, 2> wanted)
{
    std::array<std::string, 2> problems;
    std::atomic<int> running{static_cast<int>(wanted[0]) + static_cast<int>(wanted[1])};
    // Set when this thread leaves by an exception (Ctrl+C): the runs stop
    // their GPSBabel at once instead of letting it finish files that go.
    std::atomic<bool> abandoned{false};
    struct Abandoned {};
    std::array<std::optional<SideThread>, 2> runs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!wanted[i]) continue;
        runs[i].emplace([&, i] {
            // Counted as ended however the run ends, or the wait below would never end.
            struct Ended {
                std::atomic<int>& running;
                ~Ended() { --running; }
            } ended{running};
            problems[i] = RunGpsbabel(arguments[i], outputNames[i], directory, timeoutMs, [&abandoned] {
                if (abandoned) throw Abandoned{};
            });
        });
    }
    const std::string what = "GPSBabel writing " + outputNames[0] + " and " + outputNames[1];
    const auto start = std::chrono::steady_clock::now();
    int shown = -1;
    try {
        while (running > 0) {
            const auto seconds = static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
            if (seconds != shown) {
                shown = seconds;
                ui.ShowActivity(what, seconds);
            }
            ui.PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (...) {
        abandoned = true;  // runs joins them as it goes
        throw;
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i]) continue;
        if (const std::string failure = runs[i]->Join(); !failure.empty())
            problems[i] = outputNames[i] + " not generated: " + failure;
    }
    ui.ShowActivity({}, shown);
    return problems;
}

std::filesystem::path OutputPath(const TrackExportOptions& options, const std::string& name)
{
    if (options.outputDirectory.empty()) return PathOf(name);
    return PathOf(options.outputDirectory) / PathOf(name);
}

// How GPSBabel, which runs in directory, names a file of ours: by its name
// alone when it is there, else (beside the file a link leads to) by its full path.
std::string NameFrom(const std::string& directory, const std::string& path)
{
    const std::filesystem::path file = PathOf(path);
    if (file.parent_path() == PathOf(directory)) return TextOf(file.filename());
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    return ec ? path : TextOf(absolute);
}

// All four files of our own, with the line that says so while they are
// written: GPX and KML on a thread of their own beside NMEA and PLT.
void WriteFourFiles(Frontend& ui, std::span<const std::uint8_t> data, const std::string& baseName,
                    const TrackExportOptions& options, const std::string& why, ConvertStatistics& statistics,
                    ConvertReport& report)
{
    ui.ShowActivity("GPX and KML written by kr29" + why, 0);
    std::vector<std::string> gpxKmlProblems;
    bool kmlGenerated = false;
    SideThread gpxKml([&] {
        kmlGenerated = WriteGpxAndKmlFiles(data, TextOf(OutputPath(options, baseName + ".gpx")),
                                           TextOf(OutputPath(options, baseName + ".kml")), baseName,
                                           options.splitTrack, gpxKmlProblems);
    });
    const std::size_t before = report.problems.size();
    WriteNmeaAndPltFiles(data, TextOf(OutputPath(options, baseName + ".NMEA")),
                         TextOf(OutputPath(options, baseName + ".plt")), statistics, report.problems);
    // What the GPX and KML writer threw is this conversion's failure, as a
    // file that could not be written is.
    if (const std::string failure = gpxKml.Join(); !failure.empty())
        gpxKmlProblems.push_back(baseName + ".gpx and " + baseName + ".kml not written: " + failure);
    report.kmlGenerated = kmlGenerated;
    if (report.problems.size() == before) {
        report.written.emplace_back(baseName + ".NMEA", kWrittenByKr29);
        report.written.emplace_back(baseName + ".plt", kWrittenByKr29);
    }
    if (gpxKmlProblems.empty()) {
        report.written.emplace_back(baseName + ".gpx", kWrittenByKr29);
        report.written.emplace_back(baseName + ".kml", kWrittenByKr29);
    }
    report.problems.insert(report.problems.end(), gpxKmlProblems.begin(), gpxKmlProblems.end());
    ui.ShowActivity({}, 0);
    ui.PumpMessages();  // the work took a while: a Ctrl+C meanwhile ends the command
}

// GPSBabel's GPX and KML. It reads the records with $GPGGA first (from the
// .NMEA file, $GPRMC first, it would give each place the next record's time)
// and writes into temporaries beside the GPX and KML files, which replace them
// only after a good run: a run that fails, is killed or stopped leaves the
// files of the last good run as they were. Per file (GPX, KML) empty when it
// is in place, else what went wrong.
std::array<std::string, 2> WriteWithGpsbabel(Frontend& ui, std::span<const std::uint8_t> data,
                                             const std::string& gpsbabel, const std::string& baseName,
                                             const TrackExportOptions& options)
{
    const std::string nmeaName = baseName + ".NMEA";
    const std::array<GpsbabelOutput, 2> outputs = {GpsbabelOutput::Gpx, GpsbabelOutput::Kml};
    std::string inputProblem;
    WholeFileWriter input;  // never committed: it goes when the runs are over
    if (input.Open(TextOf(OutputPath(options, nmeaName)), inputProblem)) {
        WriteGgaFirstNmeaText(data, [&](std::string_view text) {
            if (inputProblem.empty()) input.Write(text.data(), text.size(), inputProblem);
        });
        if (inputProblem.empty()) input.HandOver(inputProblem);
    }
    std::array<std::string, 2> names;
    std::array<WholeFileWriter, 2> files;
    std::array<std::string, 2> problems;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        names[i] = GpsbabelOutputName(outputs[i], baseName);
        std::string reason;
        if (!inputProblem.empty())
            problems[i] = names[i] + " not generated: cannot write GPSBabel's input beside " + nmeaName + ": " +
                          inputProblem;
        else if (!files[i].Open(TextOf(OutputPath(options, names[i])), reason) || !files[i].HandOver(reason))
            problems[i] = "Cannot write " + names[i] + ": " + reason;
    }
    if (!problems[0].empty() && !problems[1].empty()) return problems;

    const std::string nmeaArgument = NameFrom(options.outputDirectory, input.TemporaryName());
    std::array<std::vector<std::string>, 2> arguments;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        arguments[i] = GpsbabelArguments(gpsbabel, outputs[i], nmeaArgument,
                                         NameFrom(options.outputDirectory, files[i].TemporaryName()),
                                         options.splitTrack);
    const std::array<std::string, 2> runProblems = RunGpsbabelPair(
        ui, arguments, names, options.outputDirectory, options.gpsbabelTimeoutMs,
        {problems[0].empty(), problems[1].empty()});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!problems[i].empty()) continue;
        problems[i] = runProblems[i];
        std::string reason;
        if (problems[i].empty() && !files[i].Commit(reason)) problems[i] = "Cannot write " + names[i] + ": " + reason;
    }
    return problems;  // the temporaries of failed runs go with files
}

// Auto: a file GPSBabel's run did not make is written by us. Empty, or what
// went wrong with ours too.
std::string WriteInsteadOfGpsbabel(Frontend& ui, std::span<const std::uint8_t> data, const std::string& baseName,
                                   const TrackExportOptions& options, GpsbabelOutput output,
                                   const std::string& gpsbabelProblem)
{
    const std::string name = GpsbabelOutputName(output, baseName);
    ui.AddProgressLine(gpsbabelProblem + "; " + name + " written by kr29 instead");
    OutputFile file(TextOf(OutputPath(options, name)));
    const std::vector<GpsTrack> tracks = GpsTracksOfLog(data, options.splitTrack);
    const auto sink = [&file](std::string_view text) { file.Write(text); };
    if (output == GpsbabelOutput::Gpx)
        WriteGpxText(tracks, baseName, sink);
    else
        WriteKmlText(tracks, baseName, sink);
    return file.Close();
}

}  // namespace

bool WriteGpxAndKmlFiles(std::span<const std::uint8_t> data, const std::string& gpxPath,
                         const std::string& kmlPath, const std::string& title, bool splitTrack,
                         std::vector<std::string>& problems)
{
    const std::vector<GpsTrack> tracks = GpsTracksOfLog(data, splitTrack);
    OutputFile gpx(gpxPath);
    WriteGpxText(tracks, title, [&gpx](std::string_view text) { gpx.Write(text); });
    if (std::string problem = gpx.Close(); !problem.empty()) problems.push_back(problem);
    OutputFile kml(kmlPath);
    WriteKmlText(tracks, title, [&kml](std::string_view text) { kml.Write(text); });
    const std::string kmlProblem = kml.Close();
    if (!kmlProblem.empty()) problems.push_back(kmlProblem);
    return kmlProblem.empty();
}

bool WriteNmeaAndPltFiles(std::span<const std::uint8_t> data, const std::string& nmeaPath,
                          const std::string& pltPath, ConvertStatistics& statistics,
                          std::vector<std::string>& problems)
{
    OutputFile nmea(nmeaPath);
    OutputFile plt(pltPath);
    ExportSbpText(
        data, statistics, [&nmea](std::string_view text) { nmea.Write(text); },
        [&plt](std::string_view text) { plt.Write(text); });
    const std::string nmeaProblem = nmea.Close();
    const std::string pltProblem = plt.Close();

    if (!nmeaProblem.empty()) problems.push_back(nmeaProblem);
    if (!pltProblem.empty()) problems.push_back(pltProblem);
    return nmeaProblem.empty();
}

void ConvertSbpData(Frontend& ui, std::span<const std::uint8_t> data, const std::string& baseName,
                    const TrackExportOptions& options, ConvertStatistics& statistics, ConvertReport& report)
{
    report = {};
    const std::string nmeaName = baseName + ".NMEA";
    const std::string gpxName = GpsbabelOutputName(GpsbabelOutput::Gpx, baseName);
    const std::string kmlName = GpsbabelOutputName(GpsbabelOutput::Kml, baseName);
    const std::string gpsbabel =
        options.writer == GpxKmlWriter::Builtin ? std::string() : FindGpsbabel(options.gpsbabelProgram);
    if (options.writer == GpxKmlWriter::Builtin) {
        WriteFourFiles(ui, data, baseName, options, "", statistics, report);
        return;
    }
    if (gpsbabel.empty() && options.writer == GpxKmlWriter::Auto) {
        WriteFourFiles(ui, data, baseName, options, " (GPSBabel not found)", statistics, report);
        return;
    }
    const bool nmeaWritten =
        WriteNmeaAndPltFiles(data, TextOf(OutputPath(options, nmeaName)),
                             TextOf(OutputPath(options, baseName + ".plt")), statistics, report.problems);
    if (nmeaWritten) {
        report.written.emplace_back(nmeaName, kWrittenByKr29);
        report.written.emplace_back(baseName + ".plt", kWrittenByKr29);
    } else {
        report.problems.push_back(gpxName + " and " + kmlName + " not generated: " + nmeaName + " was not written");
        return;
    }
    if (gpsbabel.empty()) {
        report.problems.push_back("GPSBabel (" + options.gpsbabelProgram + ") not found: " + gpxName + " and " +
                                  kmlName + " not generated");
        return;
    }
    const std::array<GpsbabelOutput, 2> outputs = {GpsbabelOutput::Gpx, GpsbabelOutput::Kml};
    const std::array<std::string, 2> names = {gpxName, kmlName};
    const std::array<std::string, 2> problems = WriteWithGpsbabel(ui, data, gpsbabel, baseName, options);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::string problem = problems[i];
        const char* writer = kWrittenByGpsbabel;
        if (!problem.empty() && options.writer == GpxKmlWriter::Auto) {
            problem = WriteInsteadOfGpsbabel(ui, data, baseName, options, outputs[i], problem);
            writer = kWrittenByKr29;
        }
        if (problem.empty())
            report.written.emplace_back(names[i], writer);
        else
            report.problems.push_back(problem);
        if (outputs[i] == GpsbabelOutput::Kml) report.kmlGenerated = problem.empty();
    }
}

int ConvertSbpFile(Frontend& ui, const std::string& sbpFileName, const std::string& baseName,
                   const TrackExportOptions& options, ConvertStatistics& statistics, ConvertReport& report)
{
    report = {};
    std::vector<std::uint8_t> data;
    bool cut = false;
    const int loaded = LoadWholeFile(sbpFileName, data, &cut);
    if (loaded != kLoadOk) {
        AddLoadProblemLine(ui, sbpFileName, loaded);
        return loaded;
    }
    if (cut)
        ui.AddProgressLine(sbpFileName + " is longer than " + std::to_string(kWholeFileLimit) +
                           " bytes: only its first " + std::to_string(kWholeFileLimit) + " bytes are converted");

    ConvertSbpData(ui, data, baseName, options, statistics, report);
    return loaded;
}

ConvertResult ConvertLogFile(Frontend& ui, const std::string& sbpFileName, const TrackExportOptions& options,
                             ConvertStatistics& statistics, bool& showStatistics,
                             std::vector<std::pair<std::string, std::string>>* written)
{
    showStatistics = false;
    const std::filesystem::path path = PathOf(sbpFileName);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) {
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(sbpFileName + " not found!");
        showStatistics = true;
        return ConvertResult::Failed;
    }
    const std::string extension = TextOf(path.extension());
    if (!extension.empty() && extension.find("sbp") == std::string::npos) {
        ui.ShowMessage("Wrong .SBP file Error");
        return ConvertResult::Failed;
    }
    const std::string baseName = TextOf(path.stem());

    ui.SetCursor(Cursor::Hourglass);
    ui.AddProgressLine("converting...");
    ConvertReport report;
    const int loaded = ConvertSbpFile(ui, sbpFileName, baseName, options, statistics, report);
    if (written != nullptr) *written = report.written;
    ConvertResult result = ConvertResult::Converted;
    if (loaded != kLoadOk) {
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(" Failed to generate KML file!");
        result = ConvertResult::Failed;
    } else if (!report.problems.empty()) {
        // Whatever was written stays; the user learns which files are missing.
        std::string text;
        for (const std::string& line : report.problems) text += (text.empty() ? "" : "\n") + line;
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(text);
        result = ConvertResult::Failed;
    } else {
        DelayPumping(ui, options.generatedLinePauseMs);
        ui.AddProgressLine(baseName + ".kml(plt,nmea,gpx) files generated");
        DelayPumping(ui, options.generatedLinePauseMs);
    }
    if (options.openKml && report.kmlGenerated) {
        const std::filesystem::path kml = std::filesystem::absolute(OutputPath(options, baseName + ".kml"), ec);
        if (!OpenDocument(TextOf(kml))) ui.ShowMessage("Cannot open " + TextOf(kml) + ": no program to open it with");
    }
    ui.SetCursor(Cursor::Arrow);
    showStatistics = true;
    return result;
}

ConvertResult ConvertChosenLogFile(Frontend& ui, const std::string& sbpFileName, const TrackExportOptions& options,
                                   ConvertStatistics& statistics, bool& showStatistics)
{
    showStatistics = false;
    std::error_code ec;
    if (!std::filesystem::exists(PathOf(sbpFileName), ec)) {
        ui.ShowMessage("File not exist!");
        return ConvertResult::Failed;
    }
    return ConvertLogFile(ui, sbpFileName, options, statistics, showStatistics);
}

}  // namespace kr29
