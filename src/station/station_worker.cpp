// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_worker.h"

#include "device/built_in_test.h"
#include "device/connection.h"
#include "device/identity.h"
#include "device/log_clear.h"
#include "firmware/firmware_update.h"
#include "link/port_map.h"
#include "link/serial_port.h"
#include "base/text_format.h"

namespace kr29 {

// The front end of one device's session: nobody watches it, so it keeps what
// the procedures said for the report and answers the log clear's question Yes
// (the recipe asked for the clear).
class DeviceWorker::Ui : public Frontend {
public:
    explicit Ui(DeviceWorker& worker) : worker_(worker) {}

    void AddProgressLine(std::string_view line) override
    {
        // The boot loader search's marks say nothing on their own.
        if (line != "." && line != "#" && line != "|") lastLine = line;
    }
    void AddSummaryLine(std::string_view line) override { lastLine = line; }
    void AppendTrace(std::string_view) override {}  // no one reads the hex trace at a station
    void ShowMessage(std::string_view text) override { lastMessage = text; }
    bool AskYesNo(std::string_view) override { return true; }
    void SetCursor(Cursor) override {}               // no cursor to show
    void SetStatusText(std::string_view) override {}  // the phase says more
    void ShowGauge(GaugeId gauge, long progress, long maximum) override
    {
        if (gauge == GaugeId::Firmware && maximum > 0) worker_.SetPercent(static_cast<int>(progress * 100 / maximum));
    }
    // Ctrl+C is the station's: a step runs to its end, the next one does not start.
    void PumpMessages() override {}
    void ShowActivity(std::string_view, int) override {}  // no other programs run here

    void Forget()
    {
        lastLine.clear();
        lastMessage.clear();
    }

    std::string lastLine;
    std::string lastMessage;

private:
    DeviceWorker& worker_;
};

DeviceWorker::DeviceWorker(int id, int portNumber, StationContext& context)
    : id_(id),
      portNumber_(portNumber),
      portName_(ComPort(portNumber).Name()),
      context_(context),
      ui_(std::make_unique<Ui>(*this)),
      session_(std::make_unique<Session>(*ui_))
{
    view_.id = id;
    view_.port = portName_;
    view_.phase = "connecting";
    row_.port = portName_;
}

DeviceWorker::~DeviceWorker() = default;

DeviceView DeviceWorker::View() const
{
    std::lock_guard guard(mutex_);
    return view_;
}

void DeviceWorker::SetPercent(int percent)
{
    std::lock_guard guard(mutex_);
    view_.percent = percent;
}

void DeviceWorker::SetPhase(const std::string& phase)
{
    ui_->Forget();
    std::lock_guard guard(mutex_);
    view_.phase = phase;
    view_.percent = -1;
}

void DeviceWorker::Run()
{
    started_ = ReportTimeNow();
    runKey_ = NewRunKey();
    RunSteps();
    if (ignored_) {
        done_ = true;
        return;
    }
    row_.time = ReportTimeNow();
    if (!context_.poolUrl.empty()) RecordInPool();
    if (!context_.report.Append(row_, reportError_) && row_.result == StationResult::Pass) {
        row_.result = StationResult::Fail;
        row_.error = reportError_;
    }
    std::string outcome = ResultText(row_.result);
    if (row_.result == StationResult::Pass) {
        if (!row_.newVersion.empty()) outcome += "  " + row_.newVersion;
        if (row_.serial) outcome += FormatText("  serial %09lu", static_cast<unsigned long>(*row_.serial));
        if (row_.battery) outcome += "  battery " + std::to_string(*row_.battery);
    } else {
        outcome += ": " + row_.error;
    }
    if (!reportError_.empty() && row_.error != reportError_) outcome += " (" + reportError_ + ")";
    {
        std::lock_guard guard(mutex_);
        view_.phase = outcome;
        view_.percent = -1;
        view_.result = row_.result;
        view_.done = true;
    }
    done_ = true;
}

void DeviceWorker::RunSteps()
{
    const StationRecipe& recipe = context_.recipe;
    if (!recipe.match.empty() && !PortMatches(portName_, recipe.match)) return Ignore("does not match " + recipe.match);
    pinnedPort_ = PortIdentity(portName_);
    bool bootLoader = false;
    const bool answered = Probe(bootLoader);
    if (answered) {
        row_.oldVersion = session_->firmwareVersionText;
        row_.oldSerial = static_cast<std::uint32_t>(session_->deviceInfo.serialNumber);
        Disconnect();
    } else if (recipe.match.empty() && !PortRefused() && !bootLoader) {
        // Not known to be a KR29: other boards get neither a row nor firmware.
        // A port the system refused is another matter: its row and the doctor
        // hint tell the operator, as a command would.
        return Ignore("neither KRLink nor a boot loader answered");
    } else if (recipe.updateFile.empty()) {
        return;  // Connect said why
    } else {
        // A device that does not answer may be waiting in its boot loader,
        // after an update that failed: the update finds it there.
        row_.error.clear();
    }
    if (!recipe.updateFile.empty() && !Update(answered)) return;
    if (recipe.selftest && !SelfTest()) return;
    if ((recipe.WritesIdentity() || recipe.clear) && !WriteIdentityAndClear()) return;
    if (updated_ && !versionChecked_) {
        if (Stopping("checking the new firmware")) return;
        SetPhase("checking the new firmware");
        if (!Connect(Operation::DataLink)) return;
        Disconnect();
    }
    row_.result = StationResult::Pass;
}

// A new port's device may not answer at once: still starting up, or held for
// some seconds by a program that probes new ports (ModemManager). It is asked
// again until it answers KRLink or shows its boot loader, for up to
// probeMs, before it counts as no KR29 (or, refused or with --match, fails).
bool DeviceWorker::Probe(bool& bootLoader)
{
    const std::int64_t deadline = MonotonicMs() + context_.probeMs;
    for (;;) {
        SetPhase("connecting");
        if (Connect(Operation::DataLink)) return true;
        if (row_.error.rfind("unit changed", 0) == 0) return false;
        bootLoader = !PortRefused() && ShowsBootLoader();
        if (bootLoader || MonotonicMs() >= deadline || context_.stop) return false;
        SetPhase("waiting for the device to answer");
        SleepMs(1000);
    }
}

bool DeviceWorker::Connect(Operation operation)
{
    ConnectRequest request;
    request.portNumber = portNumber_;
    request.baudIndex = context_.recipe.baudIndex;
    request.operation = operation;
    // After an update the device restarts: its port goes and comes back.
    const std::int64_t deadline = MonotonicMs() + (updated_ ? context_.portReturnMs : 0);
    for (;;) {
        ui_->Forget();
        if (!ResolvePortName(portName_).empty()) {
            if (!SamePort()) return false;
            kr29::Connect(*session_, request);
            openFailure_ = session_->connected ? PortOpenFailure::None : session_->link.port.openFailure;
            if (session_->connected) break;
        }
        if (MonotonicMs() >= deadline) {
            if (updated_) return Fail(portName_ + " did not come back after the update: " + LastProblem("no answer"));
            return Fail(LastProblem("the device did not answer"));
        }
        if (context_.stop) {
            row_.result = StationResult::Stopped;
            row_.error = "stopped while waiting for " + portName_ + " to come back";
            return false;
        }
        SleepMs(500);
    }
    if (!SameUnit()) {
        Disconnect();
        return false;
    }
    row_.newVersion = session_->firmwareVersionText;
    if (updated_ && !versionChecked_) {
        versionChecked_ = true;
        const std::string& label = context_.recipe.updateLabel;
        if (const RunningFirmwareCheck check = CheckRunningFirmware(row_.newVersion, label); !check.proven) {
            Disconnect();
            return Fail(check.text + " after the update");
        }
    }
    return true;
}

bool DeviceWorker::PortRefused() const
{
    return openFailure_ == PortOpenFailure::Busy || openFailure_ == PortOpenFailure::NotPermitted;
}

void DeviceWorker::Disconnect()
{
    kr29::Disconnect(*session_);
}

bool DeviceWorker::Update(bool answered)
{
    const StationRecipe& recipe = context_.recipe;
    if (answered && !recipe.updateLabel.empty() && row_.oldVersion == recipe.updateLabel) {
        row_.update = "skipped";
        row_.newVersion = row_.oldVersion;
        return true;
    }
    if (Stopping("the update")) return false;
    if (!SamePort()) return false;
    SetPhase("updating");
    FirmwareUpdateRequest request;
    request.portNumber = portNumber_;
    request.baudIndex = recipe.baudIndex;
    request.fileName = recipe.updateFile;
    request.image = &recipe.image;
    request.unitIdentity = pinnedPort_;
    request.force = true;     // the label was judged once, at start
    request.confirm = false;  // checked when it answers again, on the port pinned to this unit
    const FirmwareUpdateResult result = UpdateFirmware(*session_, request);
    if (result == FirmwareUpdateResult::UnitChanged) {
        row_.update = "failed";
        row_.newVersion.clear();
        return UnitChanged(portName_ + " led to another unit during the update, which got nothing");
    }
    if (result != FirmwareUpdateResult::Programmed) {
        // Its boot loader keeps waiting for an image: the next try finds it there.
        row_.update = "failed";
        row_.newVersion.clear();
        return Fail(LastProblem("the update failed"));
    }
    row_.update = "programmed";
    row_.newVersion.clear();  // known once it answers again
    updated_ = true;
    return true;
}

bool DeviceWorker::SelfTest()
{
    if (Stopping("the self-test")) return false;
    SetPhase("self-test");
    if (!Connect(Operation::Test)) return false;
    SetPhase("self-test");
    const TestOutcome outcome = RunBuiltInTest(*session_, context_.recipe.testMask);
    if (outcome.resultCame()) {
        for (int tag : context_.recipe.testItems) row_.items[tag] = outcome.ItemPassed(tag);
    }
    if (outcome.batteryAnswered) row_.battery = outcome.battery;
    const std::string message = outcome.message;
    Disconnect();
    if (outcome.status == TestStatus::Passed) return true;
    if (outcome.status == TestStatus::ItemsFailed) {
        std::string failed;
        for (const TestItem& item : kTestItems) {
            const auto found = row_.items.find(item.tag);
            if (found != row_.items.end() && !found->second) failed += (failed.empty() ? "" : ", ") + std::string(item.caption);
        }
        return Fail("built-in test failed: " + failed);
    }
    return Fail(message.empty() ? LastProblem("the built-in test gave no result") : message);
}

bool DeviceWorker::WriteIdentityAndClear()
{
    if (Stopping(context_.recipe.WritesIdentity() ? "the identity writes" : "the log clear")) return false;
    // The pool's number before the connect: waiting for the database must not
    // keep a connection open, and the row is written before the number goes out.
    // It depends on the number the unit holds: one found in its boot loader
    // tells it only after its update (the self-test's connect, else one here).
    if (context_.recipe.serialFromPool && !row_.oldSerial) row_.oldSerial = pinnedSerial_;
    if (context_.recipe.serialFromPool && !row_.oldSerial) {
        SetPhase("connecting");
        if (!Connect(Operation::DataLink)) return false;
        row_.oldSerial = static_cast<std::uint32_t>(session_->deviceInfo.serialNumber);
        Disconnect();
    }
    if (context_.recipe.serialFromPool && !TakePoolNumber()) return false;
    SetPhase("connecting");
    bool done = Connect(Operation::DataLink);
    if (done && context_.recipe.WritesIdentity()) done = WriteIdentity();
    if (done && context_.recipe.clear) {
        SetPhase("clearing the log");
        if (ClearDeviceLog(*session_, false) != ClearResult::Cleared) done = Fail(LastProblem("the log was not cleared"));
    }
    Disconnect();
    // Marked even when a later step failed: the device holds the number.
    if (numberOnDevice_ && !MarkPoolNumberWritten()) return false;
    return done;
}

bool DeviceWorker::WriteIdentity()
{
    const StationRecipe& recipe = context_.recipe;
    std::optional<std::uint32_t> serial;
    std::string username = recipe.username;
    std::string error;
    if (context_.serials) {
        const std::optional<SerialsEntry> entry = context_.serials->Claim(portName_, row_.oldSerial, error);
        if (!entry) return Fail(error);
        serial = entry->serial;
        if (!entry->username.empty()) username = entry->username;
    } else if (taken_) {
        serial = taken_->number;
    } else if (context_.counter) {
        // Taken only now, on an open connection: a device that never got this
        // far costs no number.
        serial = context_.counter->Take(error);
        if (!serial) return Fail(error);
    }
    if (serial) {
        row_.serial = serial;
        SetPhase(FormatText("writing serial %09lu", static_cast<unsigned long>(*serial)));
        std::string text = std::to_string(*serial);
        if (UpdateSerialNumber(*session_, text) != IdentityResult::Updated)
            return Fail(LastProblem("the serial number was not written"));
        pinnedSerial_ = serial;  // the unit's own number from now on
        numberOnDevice_ = taken_.has_value();
    }
    if (!username.empty()) {
        row_.username = username;
        SetPhase("writing username " + username);
        std::string text = username;
        if (UpdateUsername(*session_, text) != IdentityResult::Updated)
            return Fail(LastProblem("the username was not written"));
    }
    return true;
}

// Runs step against the unit's own pool connection. While the pool is out of
// reach the unit waits, says so, and tries again every second: no number is
// handed out meanwhile and the unit is not failed for it. Lost only when the
// station stops meanwhile.
template <typename Step>
PoolStatus DeviceWorker::UsePool(Step step, std::string& error)
{
    if (!pool_) pool_ = std::make_unique<PoolConnection>();
    for (;;) {
        PoolStatus status = PoolStatus::Ok;
        if (!pool_->IsOpen()) {
            status = pool_->Open(context_.poolUrl, error);
            poolChecked_ = false;
        }
        // Every connection checks the schema first: the pool may have been
        // upgraded since the station started, and this program's statements
        // are not the new schema's.
        if (status == PoolStatus::Ok && !poolChecked_) {
            status = CheckPool(*pool_, error);
            poolChecked_ = status == PoolStatus::Ok;
            if (status == PoolStatus::Failed) {
                poolRefusal_ = error;
                context_.poolRefused = true;
            }
        }
        if (status == PoolStatus::Ok) status = step(*pool_, error);
        if (status != PoolStatus::Lost || context_.stop) return status;
        SetPhase("waiting for the pool: " + error);
        SleepMs(1000);
    }
}

UnitRun DeviceWorker::PoolRun() const
{
    UnitRun run;
    run.key = runKey_;
    run.station = context_.stationName;
    run.port = portName_;
    run.portIdentity = pinnedPort_;
    run.oldSerial = row_.oldSerial;
    run.username = row_.username;
    run.firmwareBefore = row_.oldVersion;
    run.firmwareAfter = row_.newVersion;
    if (!row_.items.empty()) {
        JsonObject items;
        for (const TestItem& item : kTestItems) {
            const auto found = row_.items.find(item.tag);
            if (found != row_.items.end()) items.Add(item.shortName, found->second);
        }
        run.testItems = items.Text();
    }
    run.battery = row_.battery;
    run.result = ResultText(row_.result);
    run.error = row_.error;
    run.started = started_;
    run.finished = row_.time;
    return run;
}

bool DeviceWorker::TakePoolNumber()
{
    SetPhase("taking a serial number");
    const UnitRun run = PoolRun();
    TakenNumber taken;
    std::string error;
    const PoolStatus status = UsePool([&](PoolConnection& pool, std::string& e) { return TakeNumber(pool, run, taken, e); }, error);
    if (status == PoolStatus::Lost) {  // only when the station stops
        Stopping("the pool gave a number");
        return false;
    }
    if (status != PoolStatus::Ok) return Fail("the pool gave no number: " + error);
    taken_ = taken;
    row_.serial = taken.number;
    return true;
}

bool DeviceWorker::MarkPoolNumberWritten()
{
    SetPhase("recording the number");
    std::string error;
    const std::string runId = taken_->runId;
    const PoolStatus status =
        UsePool([&](PoolConnection& pool, std::string& e) { return MarkNumberWritten(pool, runId, e); }, error);
    if (status == PoolStatus::Lost) {  // only when the station stops
        Stopping("the pool recorded the number");
        return false;
    }
    if (status != PoolStatus::Ok) return Fail("the pool did not record the number: " + error);
    return true;
}

// The run's row completed (or, without a number, written). A row that cannot
// be written fails the unit, as a report row would.
void DeviceWorker::RecordInPool()
{
    SetPhase("recording the run");
    const UnitRun run = PoolRun();
    std::string error;
    const PoolStatus status = UsePool(
        [&](PoolConnection& pool, std::string& e) {
            return taken_ ? FinishRun(pool, taken_->runId, run, e) : AddRun(pool, run, e);
        },
        error);
    pool_.reset();
    if (status == PoolStatus::Ok) return;
    const std::string problem = "the pool did not record the run: " + error;
    if (row_.result == StationResult::Pass) {
        row_.result = StationResult::Fail;
        row_.error = problem;
    } else {
        row_.error += "; " + problem;
    }
}

// Without --match a port counts once its device shows it is a KR29: the boot
// loader's "C"s answer a few keys; nothing of an image is sent.
bool DeviceWorker::ShowsBootLoader()
{
    SetPhase("looking for a boot loader");
    FirmwareUpdateRequest request;
    request.portNumber = portNumber_;
    request.baudIndex = context_.recipe.baudIndex;
    const bool found = DetectBootLoader(*session_, OpenFirmwarePort(*session_, request));
    CloseSerialPort(session_->link.activePort);
    session_->link.activePort = nullptr;
    return found;
}

void DeviceWorker::Ignore(const std::string& why)
{
    ignored_ = true;
    std::lock_guard guard(mutex_);
    view_.phase = "ignored: " + why;
    view_.percent = -1;
    view_.ignored = true;
    view_.done = true;
}

// The port still leads to the unit it led to at the first connect. The system
// may tell nothing (a pseudo-terminal): then the device's own serial decides.
bool DeviceWorker::SamePort()
{
    if (pinnedPort_.empty()) return true;
    const std::string now = PortIdentity(portName_);
    if (now.empty() || now == pinnedPort_) return true;  // empty: away, the connect decides
    return UnitChanged(portName_ + " now leads to " + now + ", not " + pinnedPort_);
}

// Pins the unit at its first connect; every later one must reach the same
// serial number, and the same firmware until an update changed it.
bool DeviceWorker::SameUnit()
{
    const auto serial = static_cast<std::uint32_t>(session_->deviceInfo.serialNumber);
    const std::string& version = session_->firmwareVersionText;
    if (pinnedSerial_ && *pinnedSerial_ != serial)
        return UnitChanged(FormatText("serial %09lu answers, not %09lu", static_cast<unsigned long>(serial),
                                      static_cast<unsigned long>(*pinnedSerial_)));
    const bool firstAfterUpdate = updated_ && !versionChecked_;
    if (!pinnedVersion_.empty() && !firstAfterUpdate && pinnedVersion_ != version)
        return UnitChanged("firmware " + version + " answers, not " + pinnedVersion_);
    pinnedSerial_ = serial;
    pinnedVersion_ = version;
    return true;
}

bool DeviceWorker::UnitChanged(const std::string& what)
{
    row_.result = StationResult::Fail;
    row_.error = "unit changed: " + what;
    return false;
}

bool DeviceWorker::Stopping(const std::string& before)
{
    if (!context_.stop) return false;
    row_.result = StationResult::Stopped;
    row_.error = "stopped before " + before;
    return true;
}

bool DeviceWorker::Fail(const std::string& error)
{
    row_.result = StationResult::Fail;
    row_.error = error;
    // A device pulled out says so: the procedure's own text only tells what it missed.
    if (ResolvePortName(portName_).empty()) row_.error += "; " + portName_ + " is gone";
    return false;
}

std::string DeviceWorker::LastProblem(const std::string& fallback) const
{
    if (!ui_->lastMessage.empty()) return ui_->lastMessage;
    if (!ui_->lastLine.empty()) return ui_->lastLine;
    return fallback;
}

}  // namespace kr29
