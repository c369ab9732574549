// SPDX-License-Identifier: GPL-3.0-or-later
// The frame of every device procedure: the exchange lock, the port check and
// the hourglass. Whatever way the procedure ends, the lock is released and an
// hourglass it showed gives way to the arrow.
#pragma once

#include <string_view>

#include "device/session.h"

namespace kr29 {

class DeviceProcedure {
public:
    explicit DeviceProcedure(Session& session) : session_(session), lock_(session) {}
    ~DeviceProcedure() { ShowArrow(); }
    DeviceProcedure(const DeviceProcedure&) = delete;
    DeviceProcedure& operator=(const DeviceProcedure&) = delete;

    // Another procedure holds the port (one started from an event dispatched inside its wait).
    bool Refused() const { return !lock_.acquired(); }
    // True when the port is open; otherwise shows noPortMessage and returns false.
    bool PortOpen(std::string_view noPortMessage = "Com Port Error!");
    void ShowHourglass();
    // Before the end: a message that should show with the arrow.
    void ShowArrow();

private:
    Session& session_;
    OperationLock lock_;
    bool hourglass_ = false;
};

}  // namespace kr29
