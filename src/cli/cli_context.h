// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the kr29 commands: the terminal front end, the
// connect-run-disconnect wrapper every device command uses, and the commands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "device/connection.h"
#include "device/session.h"
#include "base/frontend.h"

namespace kr29::cli {

// What CliFrontend::PumpMessages throws on Ctrl+C. Not a std::exception, so
// that no handler of errors on the way takes it for one: the command unwinds,
// every temporary going with its writer, up to main, which prints the result
// with data as the result's data.
struct CommandInterrupted {
    JsonObject data;
};

// Progress lines to stdout (the summary memo's lines only with --quiet, as
// they repeat progress lines), messages to stderr, questions on the
// terminal (No without one unless --yes), gauges as a bar on a terminal's stderr.
// With --json each of these is a JSON line on stdout instead.
class CliFrontend : public Frontend {
public:
    explicit CliFrontend(const GlobalOptions& options) : options_(options) {}
    void AddProgressLine(std::string_view line) override;
    void AddSummaryLine(std::string_view line) override;
    void AppendTrace(std::string_view text) override;
    void ShowMessage(std::string_view text) override;
    bool AskYesNo(std::string_view text) override;
    void SetCursor(Cursor) override {}
    void SetStatusText(std::string_view) override {}
    void ShowGauge(GaugeId gauge, long progress, long maximum) override;
    // Where a window would dispatch its events, the command line looks for Ctrl+C:
    // it closes the open port (link) and throws CommandInterrupted.
    void PumpMessages() override;
    void ShowActivity(std::string_view what, int seconds) override;

    SerialLink* link = nullptr;  // the port to close on Ctrl+C, while connected
    std::function<JsonObject()> interruptedData;  // the result's data when Ctrl+C ends the command
    bool traceToStdout = false;  // raw: print the trace
    std::string trace;           // the trace kept when not printed

private:
    void EndBar();
    const GlobalOptions& options_;
    bool activityShown_ = false;  // an activity line is open on the terminal
    int lastPercent_ = -1;
    int lastJsonPercent_ = -1;
};

// "4800 9600 ... 460800": the rates --baud takes.
std::string BaudRatesText();

// Resolves the port (--port, $KR29_PORT, first listed) into a ConnectRequest.
// False (with a message on stderr) when no port can be found; failureExit then
// receives the exit status: kExitNoPort, or kExitUsage for a name that is no port's.
bool BuildConnectRequest(const GlobalOptions& options, Operation operation, ConnectRequest& request,
                         int* failureExit = nullptr);

// The exit status for a connection that failed on port: kExitNoPort or
// kExitPortBusy when the port did not open for a reason "kr29 doctor" explains
// (after a line on stderr that says so), kExitUsage for a path that is no
// serial port, else kExitFailed.
int PortFailureExit(const GlobalOptions& options, const SerialPort& port);
// The one line that points to "kr29 doctor" (with --port when port is given).
void PrintDoctorHint(const std::string& port);
// True for a device path or COM1 to COM255; else false, after a line on stderr.
bool IsPortName(const std::string& port);

// Connects with the operation, runs body while connected, disconnects.
// Returns body's exit code, or PortFailureExit's when the connection failed.
// interruptedData gives the result's data should Ctrl+C end the command.
int RunConnected(const GlobalOptions& options, Operation operation,
                 const std::function<int(Session&, CliFrontend&)>& body,
                 const std::function<JsonObject()>& interruptedData = {});

// The commands, one function each, run on the parsed options.
Outcome RunPorts(const GlobalOptions& options);
Outcome RunInfo(const GlobalOptions& options, const InfoOptions& info);
Outcome RunFirmwareMode(const GlobalOptions& options);
Outcome RunDownload(const GlobalOptions& options, const DownloadOptions& download);
Outcome RunTrackDownload(const GlobalOptions& options);
Outcome RunClear(const GlobalOptions& options, const ClearOptions& clear);
Outcome RunSetSerial(const GlobalOptions& options, const IdentityOptions& serial);
Outcome RunSetUsername(const GlobalOptions& options, const IdentityOptions& username);
Outcome RunUpdate(const GlobalOptions& options, const UpdateOptions& update);
Outcome RunSelfTest(const GlobalOptions& options, const SelfTestOptions& selftest);
Outcome RunReboot(const GlobalOptions& options);
Outcome RunNmea(const GlobalOptions& options, const SwitchOptions& state);
Outcome RunGps(const GlobalOptions& options, const SwitchOptions& state);
Outcome RunColdStart(const GlobalOptions& options);
Outcome RunLinkDebug(const GlobalOptions& options);
Outcome RunTrackErase(const GlobalOptions& options);
Outcome RunTrackUpload(const GlobalOptions& options, const ImageOptions& image);
Outcome RunRaw(const GlobalOptions& options, const RawOptions& raw);
Outcome RunConvert(const GlobalOptions& options, const ConvertOptions& convert);
Outcome RunReport(const GlobalOptions& options, const ReportOptions& report);
Outcome RunGeotagCommand(const GlobalOptions& options, const GeotagCommandOptions& geotag);
Outcome RunTrackToRmc(const GlobalOptions& options, const ImageOptions& image);
Outcome RunStationCommand(const GlobalOptions& options, const StationCommandOptions& station);
Outcome RunDoctor(const GlobalOptions& options);
Outcome RunPool(const GlobalOptions& options, const PoolOptions& pool);

// Parses the words (the program's name first) into line, the command chosen
// included. Nothing when that command is to run; else the exit status to end
// with: 0 after --help or --version, kExitUsage after wrong usage, its message
// printed (with --json, the result line too).
std::optional<int> ParseCommandLine(std::vector<std::string>& words, CommandLine& line);
// Starts the trace --record asks for, before the command runs, for a command
// that opens a port (the others leave the trace file alone); false with error
// when its file cannot be made. An anonymous trace shows the values of
// set-serial and set-username as its frames carry them: 0, and an x for each
// character the device is sent.
bool StartRecording(CommandLine& line, LineRecorder& recorder, const std::vector<std::string>& words,
                    std::string& error);
// Points the session's port at the trace, when one is being written.
void AttachRecorder(const GlobalOptions& options, Session& session);
// Runs the command parsing chose (line.global.command) on its options.
Outcome RunCommand(const CommandLine& line);

}  // namespace kr29::cli
