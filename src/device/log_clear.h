// SPDX-License-Identifier: GPL-3.0-or-later
// Emptying the device's log ("Clear Data", and the hidden "Quick Clear "):
// confirmation, one command, its acknowledgement, then polls for completion
// while CGauge_uart counts them.
#pragma once

#include <cstdint>

#include "device/session.h"
#include "link/link_frame.h"

namespace kr29 {

constexpr std::uint8_t kFullClearMode = msg::kSubClearLog;   // 11, completes with 0x8B
constexpr std::uint8_t kQuickClearMode = msg::kSubQuickClear;  // 4, completes with 0x84
constexpr std::uint16_t kClearAckWaitCount = 2000;
constexpr long kClearGaugeMaximum = 100;

// The pause after the acknowledgement and the wait of each poll. Tests shorten
// them; everyone else keeps the device's timing.
struct ClearTiming {
    int pauseMs = 1000;
    std::uint16_t pollWaitCount = 1000;
};

enum class ClearResult {
    Cleared,       // DeviceInfo log points are 0 now (call ShowDeviceInfo)
    Declined,      // the answer was No; nothing sent
    NoAck,         // "Timeout:No ack!"
    NotCompleted,  // "Time out, Failed to clear data"
    NoPort,        // "COM port access error"
    Refused,       // another operation holds the port
};

ClearResult ClearDeviceLog(Session& session, bool quick, const ClearTiming& timing = {});

}  // namespace kr29
