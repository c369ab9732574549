// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_commands.h"

#include "device/connection.h"
#include "device/device_procedure.h"
#include "link/link_frame.h"
#include "link/serial_port.h"

namespace kr29 {
namespace {

constexpr std::uint16_t kCommandWait = 2500;

// One exchange: the id alone, then the acknowledgement. The caller holds the lock.
bool ExchangeCommand(Session& session, std::uint8_t id)
{
    Link& link = session.link;
    ResetRxBuffer(link.activePort);
    SendCommand(link.activePort, id);
    // The receive buffer is reset before sending, so only an acknowledgement that arrives after
    // this command ends the 2500 wait.
    return WaitForReply(link, msg::kAck, kCommandWait);
}

CommandResult RunCommandLocked(Session& session, const DeviceCommand& command)
{
    // With no port, nothing is sent and no line is added; the caller decides what to report.
    if (session.link.activePort == nullptr) return CommandResult::NoPort;
    const bool acked = ExchangeCommand(session, command.id);
    session.ui.AddProgressLine(acked ? command.ackLine : command.timeoutLine);
    return acked ? CommandResult::Acknowledged : CommandResult::NoAck;
}

void CloseAfterCommand(Session& session, const DisconnectAction& disconnect)
{
    // Disconnect opens a DeviceProcedure of its own, so this must run only after the caller's
    // procedure has gone out of scope, or that procedure would find the port held.
    if (disconnect)
        disconnect();
    else
        Disconnect(session);
}

}  // namespace

CommandResult RunDeviceCommand(Session& session, const DeviceCommand& command)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return CommandResult::Refused;
    return RunCommandLocked(session, command);
}

CommandResult RebootDevice(Session& session, const DisconnectAction& disconnect)
{
    // This is set only on the acknowledged path inside the block below; every other path returns
    // from inside that block.
    CommandResult result;
    {
        DeviceProcedure procedure(session);
        if (procedure.Refused()) return CommandResult::Refused;
        if (session.link.activePort == nullptr) return CommandResult::NoPort;
        Frontend& ui = session.ui;
        ResetRxBuffer(session.link.activePort);
        ui.AddProgressLine("Reboot device...");
        // The reboot sends the same message id that Connect sends for the firmware-update restart.
        SendCommand(session.link.activePort, msg::kRestartToUpdate);
        if (!WaitForReply(session.link, msg::kAck, kCommandWait)) {
            ui.AddProgressLine("Device reboot failed!");
            return CommandResult::NoAck;
        }
        ui.AddProgressLine("Device reboot OK...");
        ui.AddProgressLine("Disconnect device...");
        result = CommandResult::Acknowledged;
    }
    // The disconnect is an operation of its own: it runs once our lock is gone.
    CloseAfterCommand(session, disconnect);
    return result;
}

CommandResult GpsColdStart(Session& session, const DisconnectAction& disconnect)
{
    CommandResult result;
    {
        DeviceProcedure procedure(session);
        if (procedure.Refused()) return CommandResult::Refused;
        // The cold start goes on whatever the Enable NMEA step gave.
        RunCommandLocked(session, kEnableNmea);
        if (session.link.activePort == nullptr) return CommandResult::NoPort;
        Frontend& ui = session.ui;
        // On success the exchange itself adds no line; the two lines after it report the
        // acknowledgement before the connection is closed.
        if (!ExchangeCommand(session, msg::kGpsColdStart)) {
            ui.AddProgressLine("GPS Cold Start failed!");
            return CommandResult::NoAck;
        }
        ui.AddProgressLine("GPS Cold Start...");
        ui.AddProgressLine("GPS/NMEA enabled,closing COM port...");
        result = CommandResult::Acknowledged;
    }
    CloseAfterCommand(session, disconnect);
    return result;
}

}  // namespace kr29
