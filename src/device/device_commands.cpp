#include "device/device_commands.h"

#include "device/connection.h"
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
    return WaitForReply(link, msg::kAck, kCommandWait) == 0;
}

CommandResult RunCommandLocked(Session& session, const DeviceCommand& command)
{
    if (session.link.activePort == nullptr) return CommandResult::NoPort;
    const bool acked = ExchangeCommand(session, command.id);
    session.ui.AddProgressLine(acked ? command.ackLine : command.timeoutLine);
    return acked ? CommandResult::Acknowledged : CommandResult::NoAck;
}

void Disconnect(Session& session, const DisconnectAction& disconnect)
{
    if (disconnect)
        disconnect();
    else
        DisconnectSession(session);
}

}  // namespace

CommandResult RunDeviceCommand(Session& session, const DeviceCommand& command)
{
    OperationLock lock(session);
    if (!lock.acquired()) return CommandResult::Refused;
    return RunCommandLocked(session, command);
}

void DisconnectSession(Session& session)
{
    if (!session.connected) return;
    ConnectRequest request;
    // A disconnect only reads the operation (Data Link says goodbye with 0x0E).
    request.operation = session.operationMode;
    ConnectOrDisconnect(session, request);
}

CommandResult RebootDevice(Session& session, const DisconnectAction& disconnect)
{
    CommandResult result;
    {
        OperationLock lock(session);
        if (!lock.acquired()) return CommandResult::Refused;
        if (session.link.activePort == nullptr) return CommandResult::NoPort;
        Frontend& ui = session.ui;
        ResetRxBuffer(session.link.activePort);
        ui.AddProgressLine("Reboot device...");
        SendCommand(session.link.activePort, msg::kRestartToUpdate);
        if (WaitForReply(session.link, msg::kAck, kCommandWait) != 0) {
            ui.AddProgressLine("Device reboot failed!");
            return CommandResult::NoAck;
        }
        ui.AddProgressLine("Device reboot OK...");
        ui.AddProgressLine("Disconnect device...");
        result = CommandResult::Acknowledged;
    }
    // The disconnect is an operation of its own: it runs once our lock is gone.
    Disconnect(session, disconnect);
    return result;
}

CommandResult GpsColdStart(Session& session, const DisconnectAction& disconnect)
{
    CommandResult result;
    {
        OperationLock lock(session);
        if (!lock.acquired()) return CommandResult::Refused;
        // The cold start goes on whatever the Enable NMEA step gave.
        RunCommandLocked(session, kEnableNmea);
        if (session.link.activePort == nullptr) return CommandResult::NoPort;
        Frontend& ui = session.ui;
        if (!ExchangeCommand(session, msg::kGpsColdStart)) {
            ui.AddProgressLine("GPS Cold Start failed!");
            return CommandResult::NoAck;
        }
        ui.AddProgressLine("GPS Cold Start...");
        ui.AddProgressLine("GPS/NMEA enabled,closing COM port...");
        result = CommandResult::Acknowledged;
    }
    Disconnect(session, disconnect);
    return result;
}

}  // namespace kr29
