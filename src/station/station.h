// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 station: the recipe run on every KR29 plugged in while it runs, each
// device on its own thread with its own Session. The station watches the port
// list and starts a worker for each new port; a device that fails or goes away
// never stops the others.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/station_worker.h"

namespace kr29 {

// The recipe as the command line gives it, before it is checked.
struct StationSetup {
    std::string updateFile;
    bool forceUpdate = false;  // --force: an image without a KR29 firmware label goes too
    bool selftest = false;
    std::vector<std::string> testItems;
    std::optional<std::uint32_t> serialFrom;
    std::string counterFile;
    std::string serialsFile;
    std::string poolUrl;      // --pool
    std::string stationName;  // --station; empty: the host name
    std::string username;
    bool clear = false;
    std::string reportFile;
    ReportFormat reportFormat = ReportFormat::Csv;
    int baudIndex = 7;
    std::string match;
};

// Checks the recipe and opens its files (the image is loaded and checked, the
// counter read, the serials file read, the report opened), so that a mistake
// shows before any device is touched. False with error set.
bool PrepareStation(const StationSetup& setup, StationContext& context, std::string& error);

// What the station is shown on and asked by, on the thread that runs it.
class StationView {
public:
    virtual ~StationView() = default;
    // Every device found so far, in the order found; several times a second.
    virtual void Show(const std::vector<DeviceView>& devices) = 0;
    // A device is done: its row, as the report got it (or was to get it).
    virtual void Finished(const DeviceReport& row) = 0;
    // Ctrl+C: asked several times a second.
    virtual bool StopRequested() = 0;
};

struct StationSummary {
    int devices = 0;
    int passed = 0;
    int failed = 0;
    int stopped = 0;
    int ignored = 0;  // ports whose device is no KR29 (or fits no --match): no row
    bool reportFailed = false;  // a row could not be written
    std::vector<std::string> refusedPorts;  // busy or not permitted: the port did not open
    bool interrupted = false;
    // Why the pool was refused while the station ran (its schema changed): the
    // station stopped. Empty when it was not.
    std::string poolRefused;
};

struct StationOptions {
    bool once = false;    // the ports present at start, then end
    int rescanMs = 1000;  // how often the port list is read
    int showMs = 200;
};

// Runs until the view asks to stop (and every running device has finished its
// step), or, with once, until the devices found at start are done.
StationSummary RunStation(StationContext& context, const StationOptions& options, StationView& view);

}  // namespace kr29
