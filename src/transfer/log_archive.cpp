// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/log_archive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/file_names.h"
#include "device/device_procedure.h"
#include "link/serial_port.h"
#include "platform/file_lock.h"
#include "platform/whole_file_writer.h"
#include "base/text_format.h"
#include "base/whole_file.h"
#include "convert/day_files.h"
#include "track/sbp_record.h"
#include "transfer/block_download.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;

// Held while a run writes the folder: two runs for one serial number (two
// units that share it, two windows) take turns instead of writing one .part.
constexpr char kLockFileName[] = "archive.lock";

// The number of an archive file's name ("log-0012.sbp" -> 12); 0 for any other name.
unsigned ArchiveFileNumber(const std::string& name)
{
    if (name.size() < 9 || name.rfind("log-", 0) != 0 || name.substr(name.size() - 4) != ".sbp") return 0;
    const std::string digits = name.substr(4, name.size() - 8);
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<unsigned>(std::stoul(digits));
}

// The next free number: one above every archive file in the folder, so an
// older file is never written again, whatever the state file says.
unsigned NextFileNumber(const fs::path& folder)
{
    unsigned highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        highest = std::max(highest, ArchiveFileNumber(TextOf(it->path().filename())));
    return highest + 1;
}

// The state file holds one "key value" pair a line: the key up to the first
// blank, the value the rest of the line, which may be empty or hold blanks.
// Values never hold a line end (see StateValue).
std::string ReadCurrentFileName(const fs::path& stateFile)
{
    std::ifstream in(stateFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos || line.compare(0, blank, "file") != 0) continue;
        // Only a name of our own shape: the state file is not trusted with paths.
        const std::string value = line.substr(blank + 1);
        if (ArchiveFileNumber(value) != 0) return value;
    }
    return {};
}

bool ReadWholeArchiveFile(const std::string& name, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    if (ExistsButNotRegularFile(name)) return false;
    std::FILE* file = OpenFile(name, "rb");
    if (file == nullptr) return false;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

std::string UtcNowText()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{now}});
    const std::chrono::year_month_day date{days};
    const std::int64_t second = now - days.time_since_epoch().count() * std::int64_t{86400};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    return text;
}

// A .part is only ever written under the folder's lock: one found by the lock's
// new holder was left by a run that was stopped (Ctrl+C, a crash), beside the
// logs or in a folder of day files.
void RemoveLeftoverParts(const fs::path& folder, Frontend& ui)
{
    std::error_code ec;
    std::vector<fs::path> parts;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it.depth() > 0) it.disable_recursion_pending();  // the day folders hold no folders
        if (it->path().extension() == kTemporaryFileSuffix) parts.push_back(it->path());
    }
    for (const fs::path& part : parts) {
        ui.AddProgressLine("Removing " + TextOf(part) + ", left by a run that was stopped");
        fs::remove(part, ec);
    }
}

// A value as the state file holds it: on one line, whatever the device sent.
// A backslash and the control characters are written as \\ and \xNN; every
// other byte (UTF-8 letters, blanks) as it is.
std::string StateValue(const std::string& text)
{
    std::string value;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            value += "\\\\";
        else if (byte < 0x20 || byte == 0x7F)
            value += FormatText("\\x%02X", static_cast<unsigned>(byte));
        else
            value += c;
    }
    return value;
}

std::string StateText(const Session& session, const std::string& fileName, std::uint32_t points)
{
    return "kr29-archive 1\nserial " + std::to_string(session.deviceInfo.serialNumber) + "\nusername " +
           StateValue(session.deviceInfo.username) + "\nfile " + fileName + "\npoints " + std::to_string(points) +
           "\nupdated " + UtcNowText() + "\n";
}

// One run: the file being written beside its target, removed unless it was put in place.
class ArchiveRun {
public:
    ArchiveRun(Session& session, ArchiveReport& report) : session_(session), ui_(session.ui), report_(report) {}
    ArchiveRun(const ArchiveRun&) = delete;
    ArchiveRun& operator=(const ArchiveRun&) = delete;

    bool Open(const std::string& target)
    {
        std::string reason;
        if (writer_.Open(target, reason)) return true;
        ui_.AddProgressLine("Create file " + target + " failed: " + reason);
        return false;
    }
    bool Write(const std::vector<std::uint8_t>& bytes)
    {
        std::string reason;
        if (writer_.Write(bytes.data(), bytes.size(), reason)) return true;
        ui_.AddProgressLine("Write to " + writer_.TemporaryName() + " failed: " + reason);
        return false;
    }
    bool Read(std::uint32_t begin, std::uint32_t end)
    {
        LogRangeTally tally;
        const bool complete = ReadLogRange(session_, writer_.File(), writer_.TemporaryName(), begin, end, tally);
        report_.bytesRead += tally.bytes;
        return complete;
    }
    // True when the file holds expected at offset (what the device just gave
    // there equals what the archive kept).
    bool Holds(std::uint32_t offset, const std::uint8_t* expected, std::uint32_t length)
    {
        std::vector<std::uint8_t> bytes(length);
        std::FILE* file = writer_.File();
        return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(bytes.data(), 1, length, file) == length && std::equal(bytes.begin(), bytes.end(), expected);
    }
    // Puts the file in place of the target it was opened for.
    bool Finish(const std::string& target)
    {
        std::string reason;
        if (writer_.Commit(reason)) return true;
        ui_.AddProgressLine("Cannot put " + target + " in place: " + reason);
        return false;
    }
    void Discard() { writer_.Discard(); }

private:
    Session& session_;
    Frontend& ui_;
    ArchiveReport& report_;
    WholeFileWriter writer_;
};

enum class Outcome { Done, Rewritten, Failed };

// The device's log extends the archive's bytes: reads its first block and the
// block that ends where the archive ends, and, when both still read as kept,
// what follows; the temporary file then equals the device's log.
Outcome ExtendArchive(ArchiveRun& run, const std::vector<std::uint8_t>& kept, std::uint32_t deviceBytes,
                      std::uint32_t blockLength, const std::string& target, Frontend& ui)
{
    const auto keptBytes = static_cast<std::uint32_t>(kept.size());
    if (!run.Open(target) || !run.Write(kept)) return Outcome::Failed;
    const std::uint32_t head = std::min(blockLength, keptBytes);
    ui.AddProgressLine("Comparing the first block");
    if (!run.Read(0, head)) return Outcome::Failed;
    if (!run.Holds(0, kept.data(), head)) return Outcome::Rewritten;
    if (keptBytes > head) {
        const std::uint32_t tailStart = keptBytes - std::min(blockLength, keptBytes);
        ui.AddProgressLine(FormatText("Comparing the block at the archive's end (%06Xh)", kLogStartAddress + tailStart));
        if (!run.Read(tailStart, keptBytes)) return Outcome::Failed;
        if (!run.Holds(tailStart, kept.data() + tailStart, keptBytes - tailStart)) return Outcome::Rewritten;
    }
    if (deviceBytes > keptBytes) {
        ui.AddProgressLine(FormatText("Reading %u new points from %06Xh", (deviceBytes - keptBytes) / kSbpRecordSize,
                                      kLogStartAddress + keptBytes));
        if (!run.Read(keptBytes, deviceBytes)) return Outcome::Failed;
    }
    return run.Finish(target) ? Outcome::Done : Outcome::Failed;
}

ArchiveResult Fail(Frontend& ui, const std::string& current)
{
    ui.AddProgressLine("Failed to download log data!");
    ui.AddProgressLine(current.empty() ? std::string("Nothing was archived") : "The archive is as it was: " + current);
    ui.ShowMessage("Download failed!");
    return ArchiveResult::Failed;
}

// What the archive holds before a run and what the device holds now.
struct ArchiveStart {
    fs::path folder;
    std::string current;  // the current file; empty when there is none
    std::vector<std::uint8_t> kept;
    std::uint32_t deviceBytes = 0;
    std::uint32_t blockLength = 0;
};

// The current file as the state names it, read whole; none when it cannot be read.
void ReadCurrentFile(Frontend& ui, ArchiveStart& start)
{
    const std::string name = ReadCurrentFileName(start.folder / kArchiveStateFileName);
    if (name.empty()) return;
    const std::string path = TextOf(start.folder / name);
    if (ReadWholeArchiveFile(path, start.kept)) {
        start.current = path;
        return;
    }
    const char* why = ExistsButNotRegularFile(path) ? " is not a regular file" : " is missing";
    ui.AddProgressLine("Archive file " + path + why + ": starting a new one");
    start.kept.clear();
}

// Reads the whole log into the archive's next file.
Outcome StartNewFile(ArchiveRun& run, const ArchiveStart& start, ArchiveReport& report, std::string& target,
                     Frontend& ui)
{
    run.Discard();
    target = TextOf(start.folder / ArchiveFileName(NextFileNumber(start.folder)));
    report.newFile = true;
    report.newPoints = start.deviceBytes / kSbpRecordSize;
    ui.AddProgressLine(FormatText("Starting %s with %u points", target.c_str(), start.deviceBytes / kSbpRecordSize));
    const bool done = run.Open(target) && run.Read(0, start.deviceBytes) && run.Finish(target);
    return done ? Outcome::Done : Outcome::Failed;
}

// Carries out an extension or a new file; the current file is then target.
bool WriteArchive(Session& session, ArchivePlan plan, const ArchiveStart& start, ArchiveReport& report,
                  std::string& target)
{
    Frontend& ui = session.ui;
    ArchiveRun run(session, report);
    Outcome outcome = Outcome::Rewritten;
    if (plan.step == ArchiveStep::ExtendCurrent) {
        outcome = ExtendArchive(run, start.kept, start.deviceBytes, start.blockLength, start.current, ui);
        if (outcome == Outcome::Rewritten) ui.AddProgressLine("The device's log differs from the archive: it was rewritten");
        report.newPoints = (start.deviceBytes - static_cast<std::uint32_t>(start.kept.size())) / kSbpRecordSize;
    }
    if (outcome == Outcome::Rewritten) outcome = StartNewFile(run, start, report, target, ui);
    return outcome == Outcome::Done;
}

// Names the current file in the state; a failure only adds a problem, as the log file is in place.
void WriteState(const Session& session, const ArchiveStart& start, const std::string& target, ArchiveReport& report)
{
    const fs::path stateFile = start.folder / kArchiveStateFileName;
    // The next run finds the highest-numbered file only through the state, so say so.
    std::string error;
    if (!ReplaceFileContents(TextOf(stateFile), StateText(session, TextOf(PathOf(target).filename()), report.points),
                             error))
        report.problems.push_back("Cannot write " + error);
}

void WriteArchiveDays(Frontend& ui, const ArchiveOptions& options, const std::string& target, ArchiveReport& report)
{
    std::vector<std::uint8_t> log;
    if (!ReadWholeArchiveFile(target, log)) {
        report.problems.push_back("Cannot read " + target + " for the day files");
        return;
    }
    fs::path days = PathOf(target);
    days.replace_extension();
    WriteDayFiles(ui, log, options.zone, TextOf(days), options.exportOptions, report.problems);
}

ArchiveStart ReadArchiveStart(Session& session, const fs::path& folder)
{
    ArchiveStart start;
    start.folder = folder;
    ReadCurrentFile(session.ui, start);
    start.deviceBytes = static_cast<std::uint32_t>(std::max(session.deviceInfo.logPoints, 0)) *
                        static_cast<std::uint32_t>(kSbpRecordSize);
    start.blockLength = static_cast<std::uint32_t>(std::clamp<std::int32_t>(session.logBlockSize, 1, 0xFFFF));
    if (!start.current.empty())
        session.ui.AddProgressLine(FormatText("Archive %s: %u points; the device holds %u", start.current.c_str(),
                                              static_cast<unsigned>(start.kept.size() / kSbpRecordSize),
                                              start.deviceBytes / kSbpRecordSize));
    return start;
}

}  // namespace

std::string ArchiveFileName(unsigned number) { return FormatText("log-%04u.sbp", number); }

ArchivePlan PlanArchiveUpdate(bool haveCurrent, std::uint32_t keptBytes, std::uint32_t deviceBytes)
{
    // An empty log starts no file: the next log to come is compared with the archive as it stands.
    if (deviceBytes == 0) return {ArchiveStep::NothingNew, "The device's log is empty"};
    if (!haveCurrent) return {ArchiveStep::NewFile, ""};  // the first run for this device
    if (keptBytes % kSbpRecordSize != 0)
        return {ArchiveStep::NewFile, "The archive file does not hold whole points: it is kept as it is"};
    if (deviceBytes < keptBytes)
        return {ArchiveStep::NewFile, "The device's log holds fewer points than the archive: it was cleared"};
    return {ArchiveStep::ExtendCurrent, ""};
}

namespace {

// A unit's folder: its serial number. Units that were never given one all
// say 0; each of those gets a folder of its own, named by its user name and
// the first record of its log ("0-1a2b3c4d"), or they would take turns
// starting new files in one. Empty when the first record cannot be read.
std::string UnitFolderName(Session& session, const fs::path& directory)
{
    const std::uint32_t serial = session.deviceInfo.serialNumber;
    if (serial != 0) return std::to_string(serial);
    std::uint8_t first[kSbpRecordSize] = {};
    if (session.deviceInfo.logPoints > 0) {
        // Read into a temporary in the archive's folder, never kept.
        WholeFileWriter scratch;
        std::string error;
        LogRangeTally tally;
        std::FILE* file = nullptr;
        if (!scratch.Open(TextOf(directory / "first-record"), error) || (file = scratch.File()) == nullptr ||
            !ReadLogRange(session, file, scratch.TemporaryName(), 0, kSbpRecordSize, tally) ||
            std::fseek(file, 0, SEEK_SET) != 0 || std::fread(first, 1, sizeof first, file) != sizeof first) {
            session.ui.AddProgressLine("Cannot read the first record of a unit without a serial number" +
                                       (error.empty() ? std::string() : ": " + error));
            return {};
        }
    }
    // FNV-1a over the user name and the record: the same unit finds its folder again.
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    for (const char c : session.deviceInfo.username) mix(static_cast<std::uint8_t>(c));
    mix(0);
    for (const std::uint8_t byte : first) mix(byte);
    return FormatText("0-%08x", static_cast<unsigned>(hash));
}

}  // namespace

ArchiveResult UpdateLogArchive(Session& session, const ArchiveOptions& options, ArchiveReport& report)
{
    report = {};
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return ArchiveResult::Refused;
    if (!procedure.PortOpen()) return ArchiveResult::NoPort;
    Frontend& ui = session.ui;
    const std::int64_t startMs = MonotonicMs();
    std::error_code ec;
    fs::create_directories(PathOf(options.directory), ec);
    const std::string unit = UnitFolderName(session, PathOf(options.directory));
    if (unit.empty()) return ArchiveResult::Failed;
    const fs::path folder = PathOf(options.directory) / unit;
    if (fs::create_directories(folder, ec)) SyncFolder(TextOf(folder.parent_path()));
    if (ec) {
        ui.ShowMessage("Cannot create " + TextOf(folder) + ": " + ec.message());
        return ArchiveResult::Failed;
    }
    FileLock folderLock;
    std::string lockError;
    bool told = false;
    const auto waitForHolder = [&ui, &told, &folder] {
        if (!told) ui.AddProgressLine("Waiting for another program to let go of " + TextOf(folder / kLockFileName));
        told = true;
        SleepMs(100);
        ui.PumpMessages();  // the window stays alive; on the command line a Ctrl+C ends the wait
    };
    if (!folderLock.Lock(TextOf(folder / kLockFileName), lockError, waitForHolder)) {
        ui.ShowMessage("Cannot lock " + TextOf(folder) + ": " + lockError);
        return ArchiveResult::Failed;
    }
    RemoveLeftoverParts(folder, ui);

    const ArchiveStart start = ReadArchiveStart(session, folder);
    const auto keptBytes = static_cast<std::uint32_t>(start.kept.size());
    const ArchivePlan plan = PlanArchiveUpdate(!start.current.empty(), keptBytes, start.deviceBytes);
    if (*plan.reason != '\0') ui.AddProgressLine(plan.reason);
    std::string target = start.current;
    if (plan.step == ArchiveStep::NothingNew) {
        report.points = keptBytes / kSbpRecordSize;
    } else {
        if (!WriteArchive(session, plan, start, report, target)) {
            report = {};
            return Fail(ui, start.current);
        }
        report.points = start.deviceBytes / kSbpRecordSize;
        WriteState(session, start, target, report);
    }
    report.file = target;
    report.elapsedMs = MonotonicMs() - startMs;
    if (options.byDay && !target.empty()) WriteArchiveDays(ui, options, target, report);
    return ArchiveResult::Updated;
}

std::string ArchiveEndLine(const ArchiveReport& report)
{
    const std::int64_t ms = std::max<std::int64_t>(report.elapsedMs, 0);
    std::string line = FormatText("%u new points fetched in %d.%01d s; the archive holds %u points", report.newPoints,
                                  static_cast<int>(ms / 1000), static_cast<int>(ms % 1000 / 100), report.points);
    if (!report.file.empty()) line += " (" + report.file + (report.newFile ? ", a new file" : "") + ")";
    return line;
}

}  // namespace kr29
