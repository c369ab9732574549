// SPDX-License-Identifier: GPL-3.0-or-later
// A KR29 on a pseudo-terminal, linked as COMn in the port directory, running
// on its own thread. Tests use it in-process; kr29-sim wraps it as a program.
//
//   EmulatorOptions options;
//   options.portDir = tempDir;           // each test its own
//   Emulator device(options);
//   if (!device.Start()) FAIL() << device.LastError();
//   ... open device.ComName() through the port map ...
//   device.WaitForFrame(0x0E, 1, 1000);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_state.h"
#include "emulator_options.h"
#include "line_faults.h"

namespace kr29 {

// How far a replay (--replay) has come.
struct ReplayProgress {
    bool failed = false;    // a request differed from the recorded one
    std::size_t played = 0;  // exchanges answered
    std::size_t total = 0;   // exchanges in the trace
    std::string header;      // the trace's first line
};

class Emulator {
public:
    explicit Emulator(EmulatorOptions options);
    ~Emulator();  // Stop()
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Receives one line per event (port appeared or gone, faults, frames with
    // verbose). Called on the device thread; set it before Start.
    void SetEventSink(std::function<void(const std::string&)> sink);

    // Loads the memories, opens the pseudo-terminal, creates the COMn link and
    // starts the device. False with LastError() when something is in the way.
    bool Start();
    // Stops the device and removes its link. Safe to call more than once.
    void Stop();
    const std::string& LastError() const;
    const EmulatorOptions& Options() const;

    // The port. The number stays the same across restarts; the device path
    // changes and is empty while the port is gone.
    int ComNumber() const;
    std::string ComName() const;   // "COM3"
    std::string PortDir() const;   // the directory the link is in
    std::string LinkPath() const;  // PortDir()/COMn
    std::string DevicePath() const;
    bool PortPresent() const;
    // How often the port has appeared: 1 after Start, one more per restart.
    int PortGeneration() const;
    bool WaitForPortGeneration(int generation, int timeoutMs) const;

    // The device's state, as copies.
    DeviceIdentity Identity() const;
    bool MtnMode() const;
    ServiceState Service() const;
    std::vector<std::uint8_t> LogBytes() const;
    std::vector<std::uint8_t> TrackBytes() const;
    std::vector<std::uint8_t> FirmwareBytes() const;

    // Request frames taken in (the most recent few thousand, oldest first), and
    // how many of one id arrived during the whole run.
    std::vector<ReceivedFrame> ReceivedFrames() const;
    std::uint64_t FrameCount(std::uint8_t id) const;
    // True once count frames with id have arrived; false after timeoutMs.
    bool WaitForFrame(std::uint8_t id, std::uint64_t count, int timeoutMs) const;

    // Bytes that went over the line, and the faults applied so far.
    std::uint64_t BytesSent() const;
    std::uint64_t BytesReceived() const;
    FaultCounters Faults() const;
    ReplayProgress Replay() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kr29
