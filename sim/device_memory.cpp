// SPDX-License-Identifier: GPL-3.0-or-later
#include "device_memory.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sample_content.h"

namespace kr29 {
namespace {

// The names of the three files inside the state directory; Load reads them from it and Save writes
// them back under the same names.
constexpr const char* kLogFile = "log.sbp";
constexpr const char* kTrackFile = "track.bin";
constexpr const char* kFirmwareFile = "firmware.bin";

// Replaces bytes with the file's whole content in binary; an open failure or a stream error during
// the read gives false with the message "cannot read" and the path.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

}  // namespace

// Each memory is handled the same way: a copy kept in the state directory wins, otherwise it is
// generated (the log may instead come from options.logFile) and saved at once so the next run
// finds it. With no state directory, kept is always false and Save always succeeds, so everything
// is generated and held in memory only. The log is checked against the capacity before the track
// and firmware are loaded.
bool DeviceMemory::Load(const EmulatorOptions& options, std::string& error)
{
    capacity_ = options.capacity;
    stateDir_ = options.stateDir;
    if (!stateDir_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(stateDir_, ec);
        if (ec) {
            error = "cannot create the state directory " + stateDir_.string() + ": " + ec.message();
            return false;
        }
    }
    auto kept = [&](const char* name) { return !stateDir_.empty() && std::filesystem::exists(stateDir_ / name); };

    if (kept(kLogFile)) {
        if (!ReadWholeFile(stateDir_ / kLogFile, log_, error)) return false;
    } else {
        if (!options.logFile.empty()) {
            if (!ReadWholeFile(options.logFile, log_, error)) return false;
        } else {
            log_ = GenerateLogRecords(options.points);
        }
        if (!Save(kLogFile, log_)) {
            error = "cannot write " + (stateDir_ / kLogFile).string();
            return false;
        }
    }
    // The changes apply to a kept log too and are saved, so they last into later runs; addPoints
    // grows the log again on every Load that passes it.
    if (options.clearLog || options.rewriteLog || options.addPoints != 0) {
        ChangeLog(options);
        if (!Save(kLogFile, log_)) {
            error = "cannot write " + (stateDir_ / kLogFile).string();
            return false;
        }
    }
    // fullLog sets the capacity to the log's own size, so the log exactly fills the memory; an
    // empty log keeps the capacity from the options.
    if (options.fullLog && !log_.empty()) capacity_ = static_cast<std::uint32_t>(log_.size());
    if (log_.size() > capacity_) {
        error = "the log holds " + std::to_string(log_.size()) + " bytes, more than the capacity of " +
                std::to_string(capacity_);
        return false;
    }

    if (kept(kTrackFile)) {
        if (!ReadWholeFile(stateDir_ / kTrackFile, track_, error)) return false;
        // A kept track file of any other size is refused rather than padded or cut.
        if (track_.size() != kTrackMemorySize) {
            error = (stateDir_ / kTrackFile).string() + " is not 65536 bytes long";
            return false;
        }
    } else {
        track_ = GenerateTrackMemory();
        if (!Save(kTrackFile, track_)) {
            error = "cannot write " + (stateDir_ / kTrackFile).string();
            return false;
        }
    }

    // Remembers whether the image was read from the state directory rather than generated from
    // options.version.
    firmwareFromState_ = kept(kFirmwareFile);
    if (firmwareFromState_) {
        if (!ReadWholeFile(stateDir_ / kFirmwareFile, firmware_, error)) return false;
        if (firmware_.empty() || firmware_.size() > kMaxFirmwareSize) {
            error = (stateDir_ / kFirmwareFile).string() + " is not 1 to 131072 bytes long";
            return false;
        }
    } else {
        firmware_ = GenerateFirmwareImage(options.version);
        if (!Save(kFirmwareFile, firmware_)) {
            error = "cannot write " + (stateDir_ / kFirmwareFile).string();
            return false;
        }
    }
    return true;
}

// Applied in order: clear, then rewrite, then add. continuation(from, count) returns the last
// count records of a generated log of from + count points. Example: a log of 10 points with
// addPoints 5 gets records 10 to 14 of a generated 15-point log appended.
void DeviceMemory::ChangeLog(const EmulatorOptions& options)
{
    if (options.clearLog) log_.clear();
    // Generated logs of different lengths agree where they overlap, so the
    // records after the first n of a longer one continue a log of n points.
    const auto continuation = [](std::uint32_t from, std::uint32_t count) {
        std::vector<std::uint8_t> longer = GenerateLogRecords(from + count);
        return std::vector<std::uint8_t>(longer.begin() + static_cast<std::ptrdiff_t>(from) * kLogRecordSize,
                                         longer.end());
    };
    if (options.rewriteLog) log_ = continuation(LogPoints(), LogPoints());
    if (options.addPoints != 0) {
        const std::vector<std::uint8_t> more = continuation(LogPoints(), options.addPoints);
        // A trailing partial record is cut first, so the appended records start on a record
        // boundary.
        log_.resize(log_.size() / kLogRecordSize * kLogRecordSize);
        log_.insert(log_.end(), more.begin(), more.end());
    }
}

// The log is replaced in memory even when saving it fails; the result reports only the save.
bool DeviceMemory::SetLog(std::vector<std::uint8_t> log)
{
    log_ = std::move(log);
    return Save(kLogFile, log_);
}

bool DeviceMemory::WriteTrack(std::size_t offset, const std::uint8_t* bytes, std::size_t count)
{
    // Written as a subtraction so that offset + count cannot overflow.
    if (offset > track_.size() || count > track_.size() - offset) return false;
    // Flash: programming can only clear bits; only an erased byte (FF) takes
    // the written value as it is.
    for (std::size_t i = 0; i < count; ++i) track_[offset + i] &= bytes[i];
    return Save(kTrackFile, track_);
}

// Unlike WriteTrack this sets the bytes outright, for example to FF to erase them.
bool DeviceMemory::FillTrack(std::size_t offset, std::size_t count, std::uint8_t value)
{
    if (offset > track_.size() || count > track_.size() - offset) return false;
    std::fill_n(track_.begin() + static_cast<std::ptrdiff_t>(offset), count, value);
    return Save(kTrackFile, track_);
}

// As with SetLog, the image is replaced in memory even when the save fails.
bool DeviceMemory::SetFirmware(std::vector<std::uint8_t> image)
{
    firmware_ = std::move(image);
    return Save(kFirmwareFile, firmware_);
}

bool DeviceMemory::Save(const char* name, const std::vector<std::uint8_t>& bytes) const
{
    if (stateDir_.empty()) return true;
    // Write beside and rename, so a reader never sees half a file.
    const std::filesystem::path target = stateDir_ / name;
    std::filesystem::path temporary = target;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    // Replaces any existing target file with the finished temporary one.
    std::filesystem::rename(temporary, target, ec);
    return !ec;
}

}  // namespace kr29
