// SPDX-License-Identifier: GPL-3.0-or-later
// The service commands: single KRLink requests that change the device's state,
// each acknowledged with id 2 and reported with one line. Reboot and GPS cold
// start end the connection afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "device/session.h"
#include "link/link_frame.h"

namespace kr29 {

enum class CommandResult {
    Acknowledged,
    NoAck,    // the timeout line was added; the connection stays open
    NoPort,   // nothing sent, nothing reported
    Refused,  // another operation holds the port
};

// One row of the command table: the message id and its two lines.
struct DeviceCommand {
    std::uint8_t id;
    const char* ackLine;
    const char* timeoutLine;
};

constexpr DeviceCommand kEnableNmea{msg::kNmeaOn, "GPS2VCOM ON...", "GPS2VCOM on set failed!"};
constexpr DeviceCommand kDisableNmea{msg::kNmeaOff, "GPS2VCOM OFF...", "GPS2VCOM off set failed!"};
constexpr DeviceCommand kGpsPowerOn{msg::kGpsOn, "GPS PWR On...", "GPS PWR on failed!"};
constexpr DeviceCommand kGpsPowerOff{msg::kGpsOff, "GPS PWR Off...", "GPS PWR off failed!"};
constexpr DeviceCommand kLinkDebugFlagOn{msg::kLinkDebugOn, "KRLink debug flag on ...", "KRLink Debug flag failed!"};

// Sends the command's id alone and waits for the acknowledgement (2500).
CommandResult RunDeviceCommand(Session& session, const DeviceCommand& command);

// Closes the open connection as the connect button does. The window passes its
// own (it also resets its controls); the default is Disconnect.
using DisconnectAction = std::function<void()>;

// Reboot (id 0x14). When acknowledged the connection is closed through
// disconnect, after this procedure has let go of the port.
CommandResult RebootDevice(Session& session, const DisconnectAction& disconnect = {});

// Enable NMEA (its own lines, whatever its outcome), then GPS cold start
// (id 0x19); when that is acknowledged the connection is closed as above.
CommandResult GpsColdStart(Session& session, const DisconnectAction& disconnect = {});

}  // namespace kr29
