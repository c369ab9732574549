// SPDX-License-Identifier: GPL-3.0-or-later
// The device's memories: the log region, the 64 KB track memory and the
// firmware image. With a state directory each lives in a file there
// (log.sbp, track.bin, firmware.bin), read at start and rewritten on every
// change, so a test can compare what the host got with what the device holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator_options.h"

namespace kr29 {

class DeviceMemory {
public:
    // Fills the memories from the state directory where its files exist, else
    // from --log/--points and generation, and writes the missing state files.
    bool Load(const EmulatorOptions& options, std::string& error);

    const std::vector<std::uint8_t>& Log() const { return log_; }
    const std::vector<std::uint8_t>& Track() const { return track_; }
    const std::vector<std::uint8_t>& Firmware() const { return firmware_; }
    std::uint32_t LogPoints() const { return static_cast<std::uint32_t>(log_.size() / 32); }
    std::uint32_t LogCapacity() const { return capacity_; }
    // True when firmware.bin came from the state directory (its label then
    // names the version the device runs).
    bool FirmwareFromState() const { return firmwareFromState_; }

    // Changes; each rewrites its state file. False when that write failed.
    bool SetLog(std::vector<std::uint8_t> log);
    // The track memory is flash: a write ANDs the bytes into what is there,
    // and only FillTrack with FF (a sector erase) sets bits again.
    bool WriteTrack(std::size_t offset, const std::uint8_t* bytes, std::size_t count);
    bool FillTrack(std::size_t offset, std::size_t count, std::uint8_t value);
    bool SetFirmware(std::vector<std::uint8_t> image);

private:
    // --clear-log, --rewrite-log, --add-points.
    void ChangeLog(const EmulatorOptions& options);
    bool Save(const char* name, const std::vector<std::uint8_t>& bytes) const;

    std::vector<std::uint8_t> log_;
    std::vector<std::uint8_t> track_;
    std::vector<std::uint8_t> firmware_;
    std::uint32_t capacity_ = 0;
    bool firmwareFromState_ = false;
    std::filesystem::path stateDir_;
};

}  // namespace kr29
