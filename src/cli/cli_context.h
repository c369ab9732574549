// Shared pieces of the kr29 commands: global options, the terminal front end and
// the connect-run-disconnect wrapper every device command uses.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "device/connection.h"
#include "cli/json_output.h"
#include "device/session.h"
#include "base/frontend.h"

namespace kr29::cli {

// 3 and 4 tell a script why no connection came about; 130: ended by Ctrl+C,
// as a shell reports a program ended by SIGINT.
enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNoPort = 3,    // no device or port
    kExitPortBusy = 4,  // the port is busy or not permitted
    kExitInterrupted = 130
};

struct GlobalOptions {
    std::string port;   // --port: COMn or a device path; else $KR29_PORT, else the first port
    long baud = 460800; // --baud
    bool yes = false;   // --yes: answer every question Yes
    bool quiet = false; // --quiet: no progress lines
    bool json = false;  // --json: JSON lines on stdout (json_output.h)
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
    // it closes the open port (link) and ends the program.
    void PumpMessages() override;
    void ShowActivity(std::string_view what, int seconds) override;

    SerialLink* link = nullptr;  // the port to close on Ctrl+C, while connected
    bool traceToStdout = false;  // raw: print the trace
    std::string trace;           // the trace kept when not printed

private:
    void EndBar();
    const GlobalOptions& options_;
    bool activityShown_ = false;  // an activity line is open on the terminal
    int lastPercent_ = -1;
    int lastJsonPercent_ = -1;
};

struct Context {
    GlobalOptions options;
    int exitCode = kExitOk;
    JsonObject result;  // with --json: the command's own fields of its result line
};

// Gives sub its --json flag. After the command, main() prints the result line.
void AddJsonFlag(CLI::App* sub, Context& context);
// The result line of a command run with --json: its name, ok, exit code and fields.
void PrintJsonResult(const std::string& command, const Context& context);

// "4800 9600 ... 460800": the rates --baud takes.
std::string BaudRatesText();
// Accepts exactly the rates of BaudTable; anything else is wrong usage.
CLI::Validator BaudRateValidator();

// Resolves the port (--port, $KR29_PORT, first listed) into a ConnectRequest.
// False (with a message on stderr) when no port can be found; failureExit then
// receives the exit status: kExitNoPort, or kExitUsage for a name that is no port's.
bool BuildConnectRequest(const GlobalOptions& options, Operation operation, ConnectRequest& request,
                         int* failureExit = nullptr);

// The exit status for a connection that failed on port: kExitNoPort or
// kExitPortBusy when the port did not open for a reason "kr29 doctor" explains
// (after a line on stderr that says so), else kExitFailed.
int PortFailureExit(const GlobalOptions& options, const SerialPort& port);
// The one line that points to "kr29 doctor".
void PrintDoctorHint(const GlobalOptions& options);

// Connects with the operation, runs body while connected, disconnects.
// Returns body's exit code, or PortFailureExit's when the connection failed.
int RunConnected(Context& context, Operation operation, const std::function<int(Session&, CliFrontend&)>& body);

// The whole command line: global options and every subcommand. Parsing runs the
// chosen subcommand's callback, which sets context.exitCode.
void DefineCommandLine(CLI::App& app, Context& context);

// Each commands file registers its subcommands; the callback sets context.exitCode.
void RegisterConnectionCommands(CLI::App& app, Context& context);
void RegisterTrackCommands(CLI::App& app, Context& context);
void RegisterLogDataCommands(CLI::App& app, Context& context);
void RegisterFirmwareCommands(CLI::App& app, Context& context);
void RegisterServiceCommands(CLI::App& app, Context& context);
void RegisterStationCommands(CLI::App& app, Context& context);
void RegisterPoolCommands(CLI::App& app, Context& context);
void RegisterDoctorCommand(CLI::App& app, Context& context);

}  // namespace kr29::cli
