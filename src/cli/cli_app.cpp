// SPDX-License-Identifier: GPL-3.0-or-later
// The kr29 command line once parsed: the table of commands and the functions
// that run them, and the trace --record starts.
#include "cli/cli_context.h"

#include <algorithm>

#include "device/identity.h"

namespace kr29::cli {
namespace {

using CommandFunction = Outcome (*)(const CommandLine&);

struct Command {
    const char* name;
    CommandFunction run;
    // Whether it talks to the device through a port of its own, which --record
    // traces. One that does not leaves the trace file alone: a fault that takes
    // several commands keeps its trace across a conversion after it. (The
    // station's workers open their ports, but do not record: one trace is one
    // device's line, and a station runs several at once.)
    bool opensPort = true;
};

// Each command's name and the function that runs it on its options.
constexpr Command kCommands[] = {
    {"ports", [](const CommandLine& c) { return RunPorts(c.global); }, false},
    {"info", [](const CommandLine& c) { return RunInfo(c.global, c.info); }},
    {"fw-mode", [](const CommandLine& c) { return RunFirmwareMode(c.global); }},
    {"download", [](const CommandLine& c) { return RunDownload(c.global, c.download); }},
    {"track-download", [](const CommandLine& c) { return RunTrackDownload(c.global); }},
    {"clear", [](const CommandLine& c) { return RunClear(c.global, c.clear); }},
    {"set-serial", [](const CommandLine& c) { return RunSetSerial(c.global, c.serial); }},
    {"set-username", [](const CommandLine& c) { return RunSetUsername(c.global, c.username); }},
    {"update", [](const CommandLine& c) { return RunUpdate(c.global, c.update); }},
    {"selftest", [](const CommandLine& c) { return RunSelfTest(c.global, c.selftest); }},
    {"reboot", [](const CommandLine& c) { return RunReboot(c.global); }},
    {"nmea", [](const CommandLine& c) { return RunNmea(c.global, c.nmea); }},
    {"gps", [](const CommandLine& c) { return RunGps(c.global, c.gps); }},
    {"cold-start", [](const CommandLine& c) { return RunColdStart(c.global); }},
    {"link-debug", [](const CommandLine& c) { return RunLinkDebug(c.global); }},
    {"track-erase", [](const CommandLine& c) { return RunTrackErase(c.global); }},
    {"track-upload", [](const CommandLine& c) { return RunTrackUpload(c.global, c.trackUpload); }},
    {"raw", [](const CommandLine& c) { return RunRaw(c.global, c.raw); }},
    {"convert", [](const CommandLine& c) { return RunConvert(c.global, c.convert); }, false},
    {"report", [](const CommandLine& c) { return RunReport(c.global, c.report); }, false},
    {"geotag", [](const CommandLine& c) { return RunGeotagCommand(c.global, c.geotag); }, false},
    {"track-to-rmc", [](const CommandLine& c) { return RunTrackToRmc(c.global, c.trackToRmc); }, false},
    {"station", [](const CommandLine& c) { return RunStationCommand(c.global, c.station); }, false},
    {"doctor", [](const CommandLine& c) { return RunDoctor(c.global); }},
    {"pool", [](const CommandLine& c) { return RunPool(c.global, c.pool); }, false},
};

// The values of options that take one of a few words.
constexpr const char* kKnownValues[] = {"data-link", "test", "on", "off", "csv", "json"};

// The command's words with the serial number or user name it writes as the
// anonymous trace's frames show them; that value joins known.
std::vector<std::string> IdentityMasked(const CommandLine& line, std::vector<std::string> words,
                                        std::vector<std::string>& known)
{
    const bool serial = line.global.command == "set-serial";
    if (!serial && line.global.command != "set-username") return words;
    const std::string& value = serial ? line.serial.value : line.username.value;
    const std::string shown =
        serial ? "0" : std::string(std::min(RemoveBlanks(value).size(), kMaxUsernameLength), 'x');
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        if (*word == value) {
            *word = shown;
            break;
        }
    }
    known.push_back(shown);
    return words;
}

}  // namespace

bool StartRecording(CommandLine& line, LineRecorder& recorder, const std::vector<std::string>& words,
                    std::string& error)
{
    GlobalOptions& options = line.global;
    if (options.recordPath.empty()) return true;
    for (const Command& command : kCommands) {
        if (options.command == command.name && !command.opensPort) return true;
    }
    std::vector<std::string> known(std::begin(kKnownValues), std::end(kKnownValues));
    for (const Command& command : kCommands) known.emplace_back(command.name);
    const std::vector<std::string> recorded = options.recordAnonymous ? IdentityMasked(line, words, known) : words;
    recorder.SetAnonymous(options.recordAnonymous, known);
    if (!recorder.Start(options.recordPath, "kr29", KR29_VERSION, recorded, error)) return false;
    options.recorder = &recorder;
    return true;
}

void AttachRecorder(const GlobalOptions& options, Session& session)
{
    if (options.recorder != nullptr && options.recorder->On()) session.link.port.recorder = options.recorder;
}

Outcome RunCommand(const CommandLine& line)
{
    for (const Command& command : kCommands) {
        if (line.global.command == command.name) return command.run(line);
    }
    return {kExitUsage, {}, "No command given.\n"};
}

}  // namespace kr29::cli
