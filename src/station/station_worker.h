// SPDX-License-Identifier: GPL-3.0-or-later
// One device at the station: the recipe run on its own Session, on its own
// thread, until a step fails; then its report row.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/session.h"
#include "pool/pool.h"
#include "station/serial_counter.h"
#include "station/station_recipe.h"
#include "station/station_report.h"

namespace kr29 {

// Everything the devices of one station share. Each part guards itself.
struct StationContext {
    StationRecipe recipe;
    std::unique_ptr<SerialCounter> counter;  // --serial-from
    std::unique_ptr<SerialsTable> serials;   // --serials
    std::string poolUrl;                     // --pool: numbers and rows from the shared pool
    std::string stationName;                 // the pool's rows name this station
    ReportWriter report;
    // Ctrl+C: running steps end, no new one starts.
    std::atomic<bool> stop{false};
    // A connection found the pool's schema changed (upgraded while the station
    // ran): no unit takes a number from it, and the station stops as on Ctrl+C.
    std::atomic<bool> poolRefused{false};
    // How long a device may stay away after its update before it counts as lost.
    int portReturnMs = 30000;
    // How long a new port is asked before its device counts as no KR29.
    int probeMs = 15000;
};

// What the screen shows of one device.
struct DeviceView {
    int id = 0;  // in the order the devices were found
    std::string port;
    std::string phase;  // "updating", "self-test", ...; the outcome once done
    int percent = -1;   // of the step, where it tells; -1 none
    bool done = false;
    StationResult result = StationResult::Fail;
    bool ignored = false;  // no KR29 there (or no --match): no row
};

class DeviceWorker {
public:
    DeviceWorker(int id, int portNumber, StationContext& context);
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Runs the recipe, then appends the report row. On the worker's own thread.
    void Run();

    // Any thread.
    DeviceView View() const;
    bool Done() const { return done_.load(); }
    int PortNumber() const { return portNumber_; }
    // After Done: the row as reported, and why it could not be written (empty when it was).
    const DeviceReport& Report() const { return row_; }
    const std::string& ReportError() const { return reportError_; }
    // After Done: the last connection failed as the port was busy or not permitted.
    bool PortRefused() const;
    // After Done: why this unit's connection refused the pool (its schema), or empty.
    const std::string& PoolRefusal() const { return poolRefusal_; }

    // Called by the worker's front end.
    void SetPercent(int percent);

private:
    class Ui;

    void RunSteps();
    bool Probe(bool& bootLoader);
    bool Connect(Operation operation);
    bool ShowsBootLoader();
    void Ignore(const std::string& why);
    bool SamePort();
    bool SameUnit();
    bool UnitChanged(const std::string& what);
    void Disconnect();
    bool Update(bool answered);
    bool SelfTest();
    bool WriteIdentityAndClear();
    bool WriteIdentity();
    bool TakePoolNumber();
    bool MarkPoolNumberWritten();
    void RecordInPool();
    UnitRun PoolRun() const;
    template <typename Step>
    PoolStatus UsePool(Step step, std::string& error);
    bool Stopping(const std::string& before);
    bool Fail(const std::string& error);
    std::string LastProblem(const std::string& fallback) const;
    void SetPhase(const std::string& phase);

    const int id_;
    const int portNumber_;
    const std::string portName_;
    StationContext& context_;
    std::unique_ptr<Ui> ui_;
    std::unique_ptr<Session> session_;
    DeviceReport row_;
    std::string reportError_;
    bool updated_ = false;         // programmed: the device restarts, its port may be away for a while
    bool versionChecked_ = false;  // the version after the update was compared with the image's
    bool ignored_ = false;

    // --pool: this unit's own connection, its run's row once a number is taken.
    std::unique_ptr<PoolConnection> pool_;
    bool poolChecked_ = false;  // its schema checked since it was opened
    std::string poolRefusal_;
    std::string started_;
    std::string runKey_;  // made before the first statement: a statement sent again finds its run's row
    std::optional<TakenNumber> taken_;
    bool numberOnDevice_ = false;

    // The unit pinned at the first connect; every later connect must reach it.
    std::string pinnedPort_;                     // PortIdentity; empty: the system tells none
    std::optional<std::uint32_t> pinnedSerial_;  // the device's serial number
    std::string pinnedVersion_;                  // its firmware version, until it is updated
    PortOpenFailure openFailure_ = PortOpenFailure::None;  // of the last connection tried

    mutable std::mutex mutex_;  // guards view_
    DeviceView view_;
    std::atomic<bool> done_{false};
};

}  // namespace kr29
