// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and closing the connection with the device: mode command, sync,
// version and status queries, and the proposed log file name.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "device/session.h"

namespace kr29 {

constexpr std::array<long, 8> BaudTable = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
int BaudIndexOf(long value);
long BaudRateAt(int index);

// The number in the port selector's text: skip three characters, read a decimal.
int SelectedPortNumber(std::string_view comboText);

// What the connect button reads from the window at each click.
struct ConnectRequest {
    int portNumber = 0;  // SelectedPortNumber of ComboBox_COM
    int baudIndex = 7;   // item index of ComboBox_COM_Baud (-1: none selected)
    Operation operation = Operation::DataLink;
    // Test hook: open this device path instead of "COMn" (the command line's --port /dev/...).
    std::string devicePath;
};

// The program's own version, shown in the window's captions.
inline constexpr char kProgramVersion[] = "V1.0B0907A";

// RestartedForUpdate: the Firmware Update operation was acknowledged (no connection stays open).
enum class ConnectResult { Connected, Disconnected, RestartedForUpdate, Refused };

// Opens a connection for request.operation; session.connected tells the outcome.
// An open connection is left as it is. Refused when another operation holds the port.
ConnectResult Connect(Session& session, const ConnectRequest& request);
// Closes the open connection (Data Link takes its leave of the device first).
ConnectResult Disconnect(Session& session);

// How a query of the device ended.
enum class QueryResult { Answered, NoPort, NoAnswer };
QueryResult DetectDevice(Session& session, SerialPort* port);
// The firmware version into session.firmwareVersionText.
QueryResult QueryFirmwareVersion(Session& session);
// The version, then the logger status into session.deviceInfo.
QueryResult QueryDeviceStatus(Session& session);

// "KR29 Link V1.0B0907A (000012345::Anna)"
std::string DeviceCaption(const DeviceInfo& info);
// "\%09ld_%s_%s_%s.sbp" with serial, username (made safe for a file name), date and time.
std::string ProposedLogFileName(const DeviceInfo& info, const std::string& directory);
// A device's username with every character that could change a path replaced.
std::string SafeFileNamePart(std::string_view text);

}  // namespace kr29
