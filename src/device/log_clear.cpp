// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/log_clear.h"

#include "device/block_reads.h"
#include "device/device_procedure.h"
#include "link/serial_port.h"

namespace kr29 {
namespace {

// WaitForReply for the completion, except that a late answer to a block read
// does not end it: the quick clear completes with 0x84, the id of a block's answer.
bool WaitForCompletion(Session& session, std::uint8_t id, std::uint16_t waitCount)
{
    Link& link = session.link;
    const std::int64_t started = MonotonicMs();
    // Each retry waits only what is left: spent milliseconds are taken off the original count.
    std::uint16_t count = waitCount;
    for (;;) {
        if (!WaitForReply(link, id, count)) return false;
        // Only while waiting for the block-read reply id, and only when TakeLateBlockAnswer claims
        // the payload after its first byte, is the reply skipped.
        const bool blockAnswer =
            id == msg::ReplyId(msg::kBlockRead) &&
            TakeLateBlockAnswer(session.outstandingBlockReads, link.parser.replyBuffer.data() + 1,
                                link.parser.replyLength - 1u);
        if (!blockAnswer) return true;
        const std::int64_t spent = MonotonicMs() - started;
        // With waitCount 1000 and a late block answer after 300 ms, the next wait is 700; at 1000
        // or more it gives up.
        if (spent >= waitCount) return false;
        count = static_cast<std::uint16_t>(waitCount - spent);
    }
}

}  // namespace

ClearResult ClearDeviceLog(Session& session, bool quick, const ClearTiming& timing)
{
    // The lock is taken before the gauge is reset; the port is checked only after the gauge is
    // shown.
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return ClearResult::Refused;
    Frontend& ui = session.ui;
    Link& link = session.link;
    Gauge& gauge = link.uartGauge;

    gauge.maximum = kClearGaugeMaximum;
    gauge.progress = 0;
    ShowGaugeState(ui, gauge);
    PumpMessages(ui);
    if (!procedure.PortOpen("COM port access error")) return ClearResult::NoPort;
    // A No returns before anything is sent.
    if (!ui.AskYesNo("Clear all logged data?")) return ClearResult::Declined;
    ui.AddProgressLine("Clearing log data...");
    procedure.ShowHourglass();

    // The mode byte also gives the completion id through ReplyId.
    const std::uint8_t mode = quick ? kQuickClearMode : kFullClearMode;
    ResetRxBuffer(link.activePort);
    SendCommandByte(link.activePort, msg::kQuerySet, mode);
    ui.AddProgressLine("Clearing log data...");
    if (!WaitForReply(link, msg::kAck, kClearAckWaitCount)) {
        ui.AddProgressLine("Timeout:No ack!");
        return ClearResult::NoAck;
    }
    // This pause blocks without pumping messages.
    SleepMs(timing.pauseMs);

    // The gauge counts the polls that came back empty; two steps are kept spare.
    for (long poll = 0; poll < gauge.maximum - 2; ++poll) {
        if (WaitForCompletion(session, msg::ReplyId(mode), timing.pollWaitCount)) {
            gauge.progress = gauge.maximum;
            ShowGaugeState(ui, gauge);
            ui.AddProgressLine("Log data cleared successfully");
            // Only the log point count is reset; the capacity stays.
            session.deviceInfo.logPoints = 0;
            return ClearResult::Cleared;
        }
        ++gauge.progress;
        ShowGaugeState(ui, gauge);
        PumpMessages(ui);
    }
    gauge.progress = 0;
    ShowGaugeState(ui, gauge);
    ui.AddProgressLine("Time out, Failed to clear data");
    return ClearResult::NotCompleted;
}

}  // namespace kr29
