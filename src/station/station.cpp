// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station.h"

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "device/connection.h"
#include "device/identity.h"
#include "firmware/firmware_update.h"
#include "link/port_map.h"
#include "link/serial_port.h"
#include "platform/host_name.h"
#include "base/whole_file.h"

namespace kr29 {
namespace {

// The worker sits on the heap so that the pointer the thread captures stays valid when the devices
// vector grows. reaped marks a thread that has been joined and counted, so each device is counted
// only once.
struct RunningDevice {
    std::unique_ptr<DeviceWorker> worker;
    std::thread thread;
    bool reaped = false;
};

std::set<int> PresentPorts()
{
    std::set<int> ports;
    for (const PortEntry& entry : ListSerialPorts()) ports.insert(entry.number);
    return ports;
}

// The pool is reached once at start, so that a wrong address or a database
// without a pool shows before any device is touched.
bool PreparePool(const StationSetup& setup, StationContext& context, std::string& error)
{
    // Only one source of serial numbers is allowed, so mixing the pool with the counter or the
    // serials file is refused.
    if (setup.serialFrom || !setup.serialsFile.empty()) {
        error = "--pool excludes --serial-from and --serials";
        return false;
    }
    context.recipe.serialFromPool = true;
    context.poolUrl = setup.poolUrl;
    context.stationName = setup.stationName.empty() ? HostName() : setup.stationName;
    // This connection lives only inside this check and closes when the function returns. The
    // workers get only poolUrl and stationName from here.
    PoolConnection pool;
    if (pool.Open(setup.poolUrl, error) != PoolStatus::Ok) return false;
    return CheckPool(pool, error) == PoolStatus::Ok;
}

}  // namespace

bool PrepareStation(const StationSetup& setup, StationContext& context, std::string& error)
{
    StationRecipe& recipe = context.recipe;
    // The recipe is reset first, so nothing from an earlier setup carries over.
    recipe = StationRecipe{};
    recipe.baudIndex = setup.baudIndex;
    recipe.match = setup.match;
    if (!setup.updateFile.empty()) {
        std::vector<std::uint8_t> image;
        const int loaded = LoadWholeFile(setup.updateFile, image);
        // A load failure and an image over kMaxFirmwareImageSize give the same message.
        if (loaded != kLoadOk || image.size() > kMaxFirmwareImageSize) {
            error = setup.updateFile + " open error!!";
            return false;
        }
        recipe.updateFile = setup.updateFile;
        recipe.image = image;
        std::array<char, 11> label{};
        // A label is kept only when one is found and IsFirmwareLabel accepts it. Otherwise
        // updateLabel stays empty.
        if (FindVersionLabel(image.data(), static_cast<std::uint32_t>(image.size()), label) > 0 &&
            IsFirmwareLabel(label.data()))
            recipe.updateLabel = label.data();
        // What runs after the update is judged by the label: without one only --force lets it go.
        if (recipe.updateLabel.empty() && !setup.forceUpdate) {
            error = setup.updateFile + ": no KR29 firmware version label (--force programs it anyway)";
            return false;
        }
    }
    recipe.selftest = setup.selftest;
    if (setup.selftest && !SelectTestItemTags(setup.testItems, recipe.testItems, recipe.testMask, error)) return false;
    if (!setup.username.empty()) {
        recipe.username = RemoveBlanks(setup.username);
        if (!CheckUsernameText(recipe.username, error)) return false;
    }
    recipe.clear = setup.clear;
    if (setup.serialFrom && !setup.serialsFile.empty()) {
        error = "--serial-from and --serials exclude each other";
        return false;
    }
    if (setup.serialFrom) {
        if (*setup.serialFrom > kMaxSerialNumber) {
            error = "--serial-from: at most 999999999";
            return false;
        }
        recipe.serialFromCounter = true;
        context.counter = std::make_unique<SerialCounter>(setup.counterFile, *setup.serialFrom);
        // Peek reads the counter file without taking a number. An unreadable, malformed or
        // exhausted counter therefore fails here, before any device is touched.
        if (!context.counter->Peek(error)) return false;
    }
    if (!setup.poolUrl.empty() && !PreparePool(setup, context, error)) return false;
    if (!setup.serialsFile.empty()) {
        recipe.serialsFile = true;
        context.serials = std::make_unique<SerialsTable>();
        if (!context.serials->Load(setup.serialsFile, error)) return false;
        context.serials->KeepClaimsBeside(setup.counterFile);
    }
    // The report file is opened last, and its result is the result of the whole preparation.
    return context.report.Open(setup.reportFile, setup.reportFormat, error);
}

StationSummary RunStation(StationContext& context, const StationOptions& options, StationView& view)
{
    StationSummary summary;
    std::vector<RunningDevice> devices;
    // The value is an index into devices, not a pointer, because devices reallocates as it grows.
    std::map<int, std::size_t> busy;  // port -> its device, while the worker runs
    // Without this set, a finished device still on its port would be started again at the next
    // scan.
    std::set<int> doneHere;           // ports whose device is done and still plugged in
    bool stopping = false;
    std::int64_t lastScan = 0;
    bool scanned = false;

    // Workers are numbered from 1 in start order. busy records devices.size() before push_back,
    // which is exactly the index the new entry gets.
    auto start = [&](int port) {
        RunningDevice device;
        device.worker = std::make_unique<DeviceWorker>(static_cast<int>(devices.size()) + 1, port, context);
        DeviceWorker* worker = device.worker.get();
        device.thread = std::thread([worker] { worker->Run(); });
        busy[port] = devices.size();
        devices.push_back(std::move(device));
    };

    for (;;) {
        // context.stop is the flag the workers share. A user's stop marks the summary as
        // interrupted, while a pool refusal stops the station without doing so.
        if (!stopping && view.StopRequested()) {
            stopping = true;
            summary.interrupted = true;
            context.stop = true;
        }
        if (!stopping && context.poolRefused) {
            stopping = true;
            context.stop = true;
        }
        // Only workers that report Done are joined, so join never blocks this loop.
        for (RunningDevice& device : devices) {
            if (device.reaped || !device.worker->Done()) continue;
            device.thread.join();
            device.reaped = true;
            const DeviceWorker& worker = *device.worker;
            busy.erase(worker.PortNumber());
            doneHere.insert(worker.PortNumber());
            // Ignored devices count only as ignored. They add nothing to the pass, fail or stopped
            // counts and are not passed to view.Finished.
            if (worker.View().ignored) {
                ++summary.ignored;
                continue;
            }
            ++summary.devices;
            switch (worker.Report().result) {
            case StationResult::Pass: ++summary.passed; break;
            case StationResult::Fail: ++summary.failed; break;
            case StationResult::Stopped: ++summary.stopped; break;
            }
            summary.reportFailed = summary.reportFailed || !worker.ReportError().empty();
            if (worker.PortRefused()) summary.refusedPorts.push_back(worker.Report().port);
            // Only the first refusal is kept.
            if (summary.poolRefused.empty()) summary.poolRefused = worker.PoolRefusal();
            view.Finished(worker.Report());
        }
        // With once set, only one scan is made. After a stop, no further scans happen, so no new
        // device starts.
        const bool watching = !stopping && (!options.once || !scanned);
        // The first pass scans at once; after that, a scan happens only every rescanMs.
        if (watching && (!scanned || MonotonicMs() - lastScan >= options.rescanMs)) {
            const std::set<int> present = PresentPorts();
            // A port that went away frees its number: the next device on it is a new one.
            for (auto it = doneHere.begin(); it != doneHere.end();) it = present.count(*it) ? std::next(it) : doneHere.erase(it);
            for (int port : present) {
                if (busy.count(port) == 0 && doneHere.count(port) == 0) start(port);
            }
            scanned = true;
            lastScan = MonotonicMs();
        }
        std::vector<DeviceView> views;
        for (const RunningDevice& device : devices) views.push_back(device.worker->View());
        view.Show(views);
        // busy loses a port only when its thread has been joined, so the loop ends only after
        // every running worker has finished.
        if ((options.once || stopping) && busy.empty()) break;
        SleepMs(options.showMs);
    }
    return summary;
}

}  // namespace kr29
