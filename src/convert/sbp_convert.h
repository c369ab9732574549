// SPDX-License-Identifier: GPL-3.0-or-later
// SBP file to NMEA and OziExplorer PLT (written here) and to GPX and KML
// (written by GPSBabel from the NMEA file, or here when it is missing): the
// procedures behind the window's convert buttons, kr29 convert, the archive's
// day files and the station.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/frontend.h"
#include "convert/gpsbabel.h"
#include "track/sbp_text.h"

namespace kr29 {

// Who writes the GPX and KML files: GPSBabel when it is found, else (or when
// its run for a file fails) we (Auto); always we (Builtin); always GPSBabel,
// a problem when it is missing or fails.
enum class GpxKmlWriter { Auto, Builtin, Gpsbabel };

struct TrackExportOptions {
    bool splitTrack = false;  // SplitTrackOption: GPSBabel splits tracks at 2 h gaps
    bool openKml = false;     // CheckBox_Google_Earth_View
    std::string gpsbabelProgram = kDefaultGpsbabelProgram;
    GpxKmlWriter writer = GpxKmlWriter::Auto;
    std::string outputDirectory;  // empty: the current directory
    int gpsbabelTimeoutMs = 300000;
    // The window waits this long, dispatching its events, before and after the
    // "files generated" line; the command line does not wait.
    int generatedLinePauseMs = 0;
};

// Who wrote a file of the conversion.
inline constexpr char kWrittenByKr29[] = "kr29";
inline constexpr char kWrittenByGpsbabel[] = "gpsbabel";

struct ConvertReport {
    std::vector<std::string> problems;  // one line per file not written or not generated
    bool kmlGenerated = false;
    // Each file written, by name, with its writer (kWrittenBy...), in the order NMEA, PLT, GPX, KML.
    std::vector<std::pair<std::string, std::string>> written;
};

// Writes the NMEA and PLT files from SBP data in memory (a 64-byte header,
// recognised by A0 A2 at offsets 2 and 3, is skipped) in blocks of
// kExportBlockRecords. Updates statistics; problems get a line per file not written.
// True when the NMEA file was written.
bool WriteNmeaAndPltFiles(std::span<const std::uint8_t> data, const std::string& nmeaPath,
                          const std::string& pltPath, ConvertStatistics& statistics,
                          std::vector<std::string>& problems);

// Writes the GPX and KML files from SBP data in memory, as GPSBabel would from
// our NMEA file; title names both documents. problems gets a line per file
// not written. True when the KML file was written.
bool WriteGpxAndKmlFiles(std::span<const std::uint8_t> data, const std::string& gpxPath,
                         const std::string& kmlPath, const std::string& title, bool splitTrack,
                         std::vector<std::string>& problems);

// Writes baseName.NMEA and .plt from data in memory, then .gpx and .kml by the
// writer the options choose, into the output directory. report is replaced;
// statistics updated.
void ConvertSbpData(Frontend& ui, std::span<const std::uint8_t> data, const std::string& baseName,
                    const TrackExportOptions& options, ConvertStatistics& statistics, ConvertReport& report);

// Loads sbpFileName and writes baseName.NMEA, .plt, .gpx and .kml into the
// output directory. Returns LoadWholeFile's result: on anything but 0 no file is
// written and statistics stay as they were.
int ConvertSbpFile(Frontend& ui, const std::string& sbpFileName, const std::string& baseName,
                   const TrackExportOptions& options, ConvertStatistics& statistics, ConvertReport& report);

enum class ConvertResult { Converted, Failed };

// Converts sbpFileName into the four files with the window's lines and
// messages (the Map View button).
// showStatistics tells whether Label_convert_statistic is to show
// StatisticsText(statistics) now. Converted only when all four files were made.
// written, when given, receives the report's list of files written.
ConvertResult ConvertLogFile(Frontend& ui, const std::string& sbpFileName, const TrackExportOptions& options,
                             ConvertStatistics& statistics, bool& showStatistics,
                             std::vector<std::pair<std::string, std::string>>* written = nullptr);

// "File not exist!" for a missing file, else ConvertLogFile (the Browse
// page's Convert button and kr29 convert).
ConvertResult ConvertChosenLogFile(Frontend& ui, const std::string& sbpFileName, const TrackExportOptions& options,
                                   ConvertStatistics& statistics, bool& showStatistics);

}  // namespace kr29
