// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 station: parses the recipe and draws one line per device; the station
// itself (ports, workers, counter, report) is in the core.
#include <cstdio>
#include <iostream>
#include <map>

#include "cli/cli_context.h"
#include "cli/exit_codes.h"
#include "cli/console.h"
#include "device/built_in_test.h"
#include "device/identity.h"
#include "station/station.h"

namespace kr29::cli {
namespace {

std::string LineOf(const DeviceView& device)
{
    std::string line = device.port;
    line.resize(std::max<std::size_t>(line.size() + 1, 7), ' ');
    line += device.phase;
    if (device.percent >= 0) line += " " + std::to_string(device.percent) + "%";
    return line;
}

// On a terminal: a line per finished device that stays, under it the running
// devices' lines, redrawn in place. Elsewhere (a pipe, a log): a plain line
// whenever a device's step changes. With --json: an event whenever a device's
// step changes, and one with its report row when it is done.
class StationScreen : public StationView {
public:
    explicit StationScreen(const GlobalOptions& options)
        : quiet_(options.quiet), json_(options.json), terminal_(!json_ && CanRedraw(Stream::Out))
    {
    }

    void Show(const std::vector<DeviceView>& devices) override
    {
        if (quiet_) return;
        if (terminal_)
            Redraw(devices);
        else
            PrintChanges(devices);
        std::fflush(stdout);
    }

    // A unit's result is no progress line: it comes with --quiet too.
    void Finished(const DeviceReport& row) override
    {
        if (json_) PrintJsonLine(JsonObject().Add("type", "unit").AddJson("row", JsonLine(row)));
    }

    bool StopRequested() override
    {
        if (!InterruptRequested()) return false;
        if (!told_) {
            told_ = true;
            std::cerr << "Stopping: running steps finish first (Ctrl+C again ends at once).\n" << std::flush;
            drawn_ = 0;  // the message took the cursor below the block
        }
        return true;
    }

private:
    void Redraw(const std::vector<DeviceView>& devices)
    {
        if (drawn_ > 0) std::printf("\x1b[%dA", drawn_);
        int running = 0;
        for (const DeviceView& device : devices) {
            if (!device.done || settled_.count(device.id) != 0) continue;
            std::printf("\r%s\x1b[K\n", LineOf(device).c_str());
            settled_.insert({device.id, device.phase});
            --drawn_;
        }
        for (const DeviceView& device : devices) {
            if (device.done) continue;
            std::printf("\r%s\x1b[K\n", LineOf(device).c_str());
            ++running;
        }
        // Lines left over from devices that finished since: blank them.
        for (int i = running; i < drawn_; ++i) std::printf("\r\x1b[K\n");
        if (drawn_ > running) std::printf("\x1b[%dA", drawn_ - running);
        drawn_ = running;
    }

    void PrintChanges(const std::vector<DeviceView>& devices)
    {
        for (const DeviceView& device : devices) {
            auto [at, added] = settled_.insert({device.id, device.phase});
            if (!added && at->second == device.phase) continue;
            at->second = device.phase;
            if (json_) {
                PrintJsonLine(JsonObject()
                                  .Add("type", "device")
                                  .Add("id", static_cast<long long>(device.id))
                                  .Add("port", device.port)
                                  .Add("phase", device.phase)
                                  .Add("done", device.done));
            } else {
                std::printf("%s\n", LineOf({device.id, device.port, device.phase, -1, device.done, device.result}).c_str());
            }
        }
    }

    const bool quiet_;
    const bool json_;
    const bool terminal_;
    bool told_ = false;
    int drawn_ = 0;                        // running lines on the screen, under the cursor's line
    std::map<int, std::string> settled_;  // terminal: finished lines printed; pipe: the last phase printed
};

Outcome OutcomeOf(const StationSummary& summary, const std::string& reportFile)
{
    Outcome outcome;
    outcome.exitCode = ExitCodeOf(summary);
    outcome.data.Add("devices", static_cast<long long>(summary.devices))
        .Add("passed", static_cast<long long>(summary.passed))
        .Add("failed", static_cast<long long>(summary.failed))
        .Add("stopped", static_cast<long long>(summary.stopped))
        .Add("ignored", static_cast<long long>(summary.ignored))
        .Add("report", reportFile)
        .Add("reportFailed", summary.reportFailed);
    outcome.text = std::to_string(summary.devices) + (summary.devices == 1 ? " device: " : " devices: ") +
                   std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) + " failed" +
                   (summary.stopped ? ", " + std::to_string(summary.stopped) + " stopped" : "") +
                   (summary.ignored ? ", " + std::to_string(summary.ignored) + " ignored" : "") + ". Report: " +
                   reportFile + '\n';
    return outcome;
}

StationSetup SetupOf(const GlobalOptions& options, const StationCommandOptions& station)
{
    StationSetup setup = station.setup;
    setup.selftest = !setup.testItems.empty();
    std::erase(setup.testItems, std::string());
    setup.reportFormat = station.reportFormat == "json" ? ReportFormat::JsonLines : ReportFormat::Csv;
    setup.baudIndex = BaudIndexOf(options.baud);
    return setup;
}

}  // namespace

Outcome RunStationCommand(const GlobalOptions& options, const StationCommandOptions& station)
{
    const StationSetup setup = SetupOf(options, station);
    CliFrontend ui(options);
    StationContext run;
    std::string error;
    // What the command line could check is checked: what is left is a file that cannot be used.
    if (!PrepareStation(setup, run, error)) {
        ui.ShowMessage(error);
        return {kExitFailed, {}, {}};
    }
    ui.AddProgressLine(station.once ? "Station: the ports present now." : "Station: every KR29 plugged in; Ctrl+C ends.");
    StationScreen screen(options);
    StationOptions runOptions;
    runOptions.once = station.once;
    const StationSummary summary = RunStation(run, runOptions, screen);
    for (const std::string& port : summary.refusedPorts) PrintDoctorHint(port);
    if (!summary.poolRefused.empty()) ui.ShowMessage("The station stopped: " + summary.poolRefused);
    return OutcomeOf(summary, setup.reportFile);
}

}  // namespace kr29::cli
