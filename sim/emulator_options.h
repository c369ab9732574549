// SPDX-License-Identifier: GPL-3.0-or-later
// Options of the device emulator: one field per kr29-sim option, with the
// defaults the tests, the demo and scripts rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr29 {

// The unit the emulator is where no option says otherwise. The usual one has
// serial number 12345, the user name "Anna" and 1000 points in its log. A bare
// unit is one as many come to their users: serial number 0, no user name (the
// field all zeros) and its log memory full. KR29_SIM_PROFILE=bare in the
// environment makes the bare unit the default of every emulator a process
// starts (the tests run once that way), as kr29-sim --profile bare does.
struct UnitProfile {
    std::uint32_t serial = 12345;
    std::string username = "Anna";
    bool fullLog = false;
};
UnitProfile UsualUnit();
UnitProfile BareUnit();
UnitProfile DefaultUnitProfile();  // KR29_SIM_PROFILE's unit, else the usual one

struct EmulatorOptions {
    // Where the COMn link goes; empty: $KR29_PORT_DIR, else ~/.config/kr29/ports.
    std::string portDir;
    int com = 0;           // COMn number to take; 0: lowest free from 3
    std::string stateDir;  // keeps log.sbp, track.bin, firmware.bin; empty: memory only

    // Log content: generated points, or the bytes of an SBP file.
    std::uint32_t points = 1000;
    std::string logFile;
    std::uint32_t capacity = 2097152;  // log capacity in bytes, as the status reports it
    // Changes to the log at start, in this order, to whatever was loaded (a
    // kept log.sbp too), so a test can grow, clear or rewrite it between runs.
    bool clearLog = false;         // empty it, as a log clear does
    bool rewriteLog = false;       // as many points again, but the ones that would follow: other bytes
    std::uint32_t addPoints = 0;   // append this many generated points that continue it
    // Whatever the log holds, the status reports the memory full: the capacity
    // is the log's own length (a log cleared at start keeps the capacity above).
    bool fullLog = DefaultUnitProfile().fullLog;

    // Identity and firmware version.
    std::uint32_t serial = DefaultUnitProfile().serial;
    std::string username = DefaultUnitProfile().username;
    std::string version = "V1.0G0907A";

    // Built-in test.
    std::uint16_t battery = 300;
    std::optional<std::uint32_t> bitResult;  // none: every requested bit passes
    int bitMs = 1500;

    bool nmea = false;       // NMEA sentences at 1 Hz from the start, as after "Enable NMEA"
    bool debugText = false;  // the KRLink debug flag set from the start: debug text at 1 Hz

    int clearMs = 2000;    // until a log clear completes
    int restartMs = 3000;  // the port is gone this long after a restart
    bool bootloader = false;
    bool eotNak = true;     // the first EOT is answered with NAK, as the published receiver does
    int block0AckMs = 0;    // the boot loader's ACK of block 0 comes this late (it erases flash)
    int blockAckMs = 0;     // and that of each data block (it programs the block)
    bool keepOldFirmware = false;  // a whole image is acknowledged, but the old one stays and runs
    bool refuseImage = false;      // a whole image is acknowledged, but found no good: the boot loader starts again

    // Line pacing in bytes per second, both ways; 0: unpaced.
    std::uint32_t lineRate = 0;

    // Faults. Probabilities are 0 to 1; every random choice comes from one
    // generator seeded with seed, so a run is repeatable.
    double drop = 0;
    double corrupt = 0;
    double corruptRx = 0;
    double stray = 0;
    // Damage to a frame's edges, each with its probability per answer frame:
    double strayStart = 0;  // a stray 0xA0 right in front of the frame (the frame is lost)
    double trailerGap = 0;  // a few bytes between the checksum and 0xB0 (skipped, the frame holds)
    double brokenEnd = 0;   // B0 55 B3 instead of B0 B3 (the frame is rejected)
    double cutLength = 0;   // its length field 8 less than its payload (the frame is rejected)
    int delayMs = 0;
    double late = 0;
    int lateMs = 3000;  // how late a late answer comes; longer than the host's usual waits
    double wrongLength = 0;
    std::int64_t vanishAfter = -1;  // bytes sent before the port disappears; -1: never
    std::uint32_t seed = 1;
    // Request ids the firmware leaves unanswered, as one that does not know them.
    std::vector<std::uint8_t> ignore;

    bool verbose = false;  // report every frame in and out on the event sink

    // Instead of the device: the device's side of a trace kr29 --record wrote.
    std::string replayFile;
    bool replayFast = false;     // answer at once, not after the recorded pauses
    bool replayLenient = false;  // a request repeated by the host is answered again
};

// Sets the identity and the log's fill of options to those of profile.
void ApplyUnitProfile(const UnitProfile& profile, EmulatorOptions& options);
// Default options but for the unit, which is profile's: for a test that names
// the unit's identity in what it expects, whatever profile the run has.
EmulatorOptions OptionsOfUnit(const UnitProfile& profile);

enum class ParseOutcome { Run, Help, Version, Error };

// Reads kr29-sim's command line (args without the program name) into options.
// Error: error holds a one-line reason.
ParseOutcome ParseEmulatorOptions(const std::vector<std::string>& args, EmulatorOptions& options, std::string& error);
ParseOutcome ParseEmulatorOptions(int argc, const char* const* argv, EmulatorOptions& options, std::string& error);

// The --help text: every option with its argument and meaning.
std::string EmulatorUsage();

}  // namespace kr29
