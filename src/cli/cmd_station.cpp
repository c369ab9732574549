// kr29 station: parses the recipe and draws one line per device; the station
// itself (ports, workers, counter, report) is in the core.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "cli/cli_context.h"
#include "cli/console.h"
#include "station/station.h"

namespace kr29::cli {
namespace {

constexpr int kExitNoDevice = 3;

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
// whenever a device's step changes.
class StationScreen : public StationView {
public:
    explicit StationScreen(bool quiet) : quiet_(quiet), terminal_(IsTerminal(Stream::Out)) {}

    void Show(const std::vector<DeviceView>& devices) override
    {
        if (quiet_) return;
        if (terminal_)
            Redraw(devices);
        else
            PrintChanges(devices);
        std::fflush(stdout);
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
            std::printf("%s\n", LineOf({device.id, device.port, device.phase, -1, device.done, device.result}).c_str());
        }
    }

    const bool quiet_;
    const bool terminal_;
    bool told_ = false;
    int drawn_ = 0;                        // running lines on the screen, under the cursor's line
    std::map<int, std::string> settled_;  // terminal: finished lines printed; pipe: the last phase printed
};

}  // namespace

void RegisterStationCommands(CLI::App& app, Context& context)
{
    auto setup = std::make_shared<StationSetup>();
    auto once = std::make_shared<bool>(false);
    auto serialFrom = std::make_shared<std::uint32_t>(0);
    setup->counterFile = "kr29-serial.next";
    auto* station = app.add_subcommand(
        "station", "Run a recipe on every KR29 plugged in, several at once, with a report row per device");
    station->add_option("--update", setup->updateFile, "Program this firmware image (skipped where it runs already)");
    auto* selftest = station->add_option("--selftest", setup->testItems,
                                         "Run the built-in test on these items (default: the usual five)")
                         ->expected(0, -1);
    auto* from = station->add_option("--serial-from", *serialFrom,
                                      "Write serial numbers from N on, counting in the counter file");
    station->add_option("--counter", setup->counterFile, "The counter file of --serial-from")->capture_default_str();
    station->add_option("--serials", setup->serialsFile,
                        "Serial numbers (and usernames) from a CSV file: KEY,SERIAL[,USERNAME], KEY a port (COM3) "
                        "or the device's present serial number")
        ->excludes(from);
    station->add_option("--pool", setup->poolUrl,
                        "Serial numbers from the pool several stations share, a row per unit in it: a libpq "
                        "connection string or URI, without a password")
        ->excludes(from);
    station->add_option("--station", setup->stationName, "This station's name in the pool (default: the host name)");
    station->add_option("--username", setup->username, "Write this username (1 to 15 characters)");
    station->add_flag("--clear", setup->clear, "Clear the log");
    station->add_option("--report", setup->reportFile, "Append a row per device to this file (CSV)")->required();
    station->add_flag("--json", setup->json, "The report as JSON lines");
    station->add_flag("--once", *once, "Only the ports present at start, then end");
    station->add_option("--match", setup->match,
                        "Take only ports whose name under /dev/serial/by-id fits this pattern (* and ?), or whose "
                        "USB ids are vvvv:pppp; without it a port is taken once its device answers as a KR29");
    station->callback([&context, setup, once, serialFrom, selftest, from] {
        setup->selftest = selftest->count() > 0;
        // A bare --selftest leaves an empty name behind.
        std::erase(setup->testItems, std::string());
        if (from->count() > 0) setup->serialFrom = *serialFrom;
        setup->baudIndex = BaudIndexOf(context.options.baud);
        StationContext run;
        std::string error;
        if (!PrepareStation(*setup, run, error)) {
            std::cerr << error << '\n';
            context.exitCode = kExitUsage;
            return;
        }
        if (!context.options.quiet)
            std::cout << (*once ? "Station: the ports present now.\n" : "Station: every KR29 plugged in; Ctrl+C ends.\n")
                      << std::flush;
        StationScreen screen(context.options.quiet);
        StationOptions options;
        options.once = *once;
        const StationSummary summary = RunStation(run, options, screen);
        std::cout << summary.devices << (summary.devices == 1 ? " device: " : " devices: ") << summary.passed
                  << " passed, " << summary.failed << " failed" << (summary.stopped ? ", " : "")
                  << (summary.stopped ? std::to_string(summary.stopped) + " stopped" : "")
                  << (summary.ignored ? ", " + std::to_string(summary.ignored) + " ignored" : "") << ". Report: "
                  << setup->reportFile << '\n'
                  << std::flush;
        if (summary.interrupted)
            context.exitCode = kExitInterrupted;
        else if (summary.devices == 0)
            context.exitCode = kExitNoDevice;
        else
            context.exitCode = summary.passed == summary.devices && !summary.reportFailed ? kExitOk : kExitFailed;
    });
}

}  // namespace kr29::cli
