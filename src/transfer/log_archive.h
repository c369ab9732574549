// SPDX-License-Identifier: GPL-3.0-or-later
// The incremental log archive: per device serial number a folder that keeps
// the whole log as downloaded so far, so that each run reads only what the
// device logged since the last one.
//
//   DIR/<serial>/archive.state   which file is current, its points, when
//   DIR/<serial>/archive.lock    held by the run writing the folder
//   DIR/<serial>/log-0001.sbp    an older log (the device was cleared since)
//   DIR/<serial>/log-0002.sbp    the current one: the device's log at the last run
//   DIR/<serial>/log-0002/2016-09-07.NMEA, .plt, .gpx, .kml   with --by-day
//
// A run compares the device's log with the current file: when the log grew
// and both its first block and the block at the file's end still read as the
// file has them, only the part after the file's end is read. When the log has
// fewer points or either block differs, it was cleared or rewritten, and a new
// file is started beside the old one, which is never shortened or replaced.
// Every file is written beside its place, flushed to the disk and renamed into
// it when complete, so a run that fails (or a power cut) leaves the archive as
// it was. With --by-day only the days whose records changed are written again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/session.h"
#include "track/time_zone.h"
#include "convert/sbp_convert.h"

namespace kr29 {

constexpr char kArchiveStateFileName[] = "archive.state";

struct ArchiveOptions {
    std::string directory;  // DIR; the device's folder is made inside it
    bool byDay = false;     // also write each day of the log as its own set
    TimeZone zone;          // the days' zone (UTC unless set)
    TrackExportOptions exportOptions;
};

enum class ArchiveResult {
    Updated,   // the current file equals the device's log (or the log is empty and nothing changed)
    NoPort,    // "Com Port Error!"
    Failed,    // nothing of the archive changed
    Refused,   // another operation holds the port
};

struct ArchiveReport {
    std::string file;              // the current archive file
    std::uint32_t newPoints = 0;   // read from the device in this run
    std::uint32_t points = 0;      // the current file holds now
    std::uint32_t bytesRead = 0;   // every byte read, the checks included
    std::int64_t elapsedMs = 0;
    bool newFile = false;          // the log was cleared or rewritten: a file was started
    std::vector<std::string> problems;  // day files not made
};

// The name a run starts the archive's number'th file with: "log-0001.sbp".
std::string ArchiveFileName(unsigned number);

// What a run does with the device's log, judged from sizes alone.
enum class ArchiveStep {
    NothingNew,     // the log is empty: no file is started or changed
    ExtendCurrent,  // compare the current file's first and last blocks, then read what follows
    NewFile,        // read the whole log into a new file beside the others
};
struct ArchivePlan {
    ArchiveStep step;
    const char* reason;  // the progress line that says why; empty for none
};
// haveCurrent: the state names a current file that could be read, keptBytes long.
ArchivePlan PlanArchiveUpdate(bool haveCurrent, std::uint32_t keptBytes, std::uint32_t deviceBytes);

// Brings the archive of the connected device up to date (and writes the day
// files when asked). The session must be connected: its log points and serial
// number are the device's.
ArchiveResult UpdateLogArchive(Session& session, const ArchiveOptions& options, ArchiveReport& report);

// "120 new points fetched in 1.4 s; the archive holds 1120 points (DIR/12345/log-0001.sbp)"
std::string ArchiveEndLine(const ArchiveReport& report);

}  // namespace kr29
