// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/connection.h"
#include "base/file_names.h"
#include "base/text_format.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "device/device_procedure.h"
#include "link/com_port.h"
#include "link/link_frame.h"
#include "link/serial_port.h"

namespace kr29 {
namespace {

// Log points, log capacity and serial number lead the logger status reply.
constexpr std::size_t kStatusNumbersBytes = 12;

}  // namespace

// Accepts the rate itself or the rate divided by 100, so 115200 and 1152 both give index 5. A
// value that matches nothing gives index 0, which is 4800 baud.
int BaudIndexOf(long value)
{
    for (int i = 0; i < static_cast<int>(BaudTable.size()); ++i) {
        if (BaudTable[i] == value || BaudTable[i] == value * 100) return i;
    }
    return 0;
}

long BaudRateAt(int index)
{
    // Any index out of range, including -1 for no selection, gives the last rate, 460800.
    // IdentifyDevice stores 7 for a negative index, which is the same rate.
    if (index < 0 || index >= static_cast<int>(BaudTable.size())) return BaudTable.back();
    return BaudTable[static_cast<std::size_t>(index)];
}

int SelectedPortNumber(std::string_view text) { return ComPort::SelectorNumber(text); }

std::string SafeFileNamePart(std::string_view text)
{
    // The username comes from the device: nothing in it may lead the file elsewhere.
    std::string safe(text);
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|') {
            c = '_';
        }
    }
    // Each pair of adjacent dots becomes two underscores, scanning left to right. "a...b" turns
    // into "a__.b", because once the first pair is replaced the third dot no longer follows a dot.
    for (std::size_t i = 0; i + 1 < safe.size(); ++i) {
        if (safe[i] == '.' && safe[i + 1] == '.') safe[i] = safe[i + 1] = '_';
    }
    return safe;
}

std::string DeviceCaption(const DeviceInfo& info)
{
    // The username goes into the caption exactly as the device sent it; only the log file name
    // passes it through SafeFileNamePart.
    return std::string("KR29 Link ") + kProgramVersion +
           FormatText(" (%09ld::%s)", static_cast<long>(info.serialNumber), info.username.c_str());
}

std::string ProposedLogFileName(const DeviceInfo& info, const std::string& directory)
{
    // Uses local time at the moment of the call, through POSIX localtime_r. The date is written as
    // YYYYMMDD and the time as HHMMSS, all zero-padded, so names with the same serial and user
    // sort by time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string date = FormatText("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string time = FormatText("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    const std::string name = FormatText("%09ld_%s_%s_%s.sbp", static_cast<long>(info.serialNumber),
                                    SafeFileNamePart(info.username).c_str(), date.c_str(), time.c_str());
    return TextOf(PathOf(directory) / PathOf(name));
}

QueryResult DetectDevice(Session& session, SerialPort* port)
{
    if (port == nullptr) return QueryResult::NoPort;
    // The receive buffer is reset first, so the wait sees only what arrives after the sync
    // command.
    ResetRxBuffer(port);
    session.ui.AddProgressLine("Detecting device...");
    SendCommand(port, msg::kSync);
    if (WaitForReply(session.link, msg::kAck, 2500)) {
        session.ui.AddProgressLine("Device sync OK... ");
        return QueryResult::Answered;
    }
    session.ui.AddProgressLine("Device sync failed!");
    return QueryResult::NoAnswer;
}

QueryResult QueryFirmwareVersion(Session& session)
{
    Link& link = session.link;
    if (link.activePort == nullptr) return QueryResult::NoPort;
    // The version reply is taken without a length check; ReplyText is asked for 32 characters from
    // offset 0.
    ResetRxBuffer(link.activePort);
    SendCommandByte(link.activePort, msg::kQuerySet, msg::kSubVersion);
    if (!WaitForReply(link, msg::ReplyId(msg::kSubVersion), 2000)) {
        session.ui.AddProgressLine("FW Query Error:Time Out!");
        return QueryResult::NoAnswer;
    }
    session.firmwareVersionText = ReplyText(link, 0, 32);
    session.ui.AddProgressLine(FormatText("FW:%s ", session.firmwareVersionText.c_str()));
    return QueryResult::Answered;
}

QueryResult QueryDeviceStatus(Session& session)
{
    Link& link = session.link;
    if (link.activePort == nullptr) {
        session.ui.ShowMessage("Com Port Error!");
        return QueryResult::NoPort;
    }
    // The version query runs first and any failure it reports is returned as is. It also resets
    // the receive buffer, so the status command below is sent without another reset.
    if (const QueryResult version = QueryFirmwareVersion(session); version != QueryResult::Answered) return version;

    SendCommandByte(link.activePort, msg::kQuerySet, msg::kSubStatus);
    // A reply too short for its numbers is no answer: reading on would give
    // what earlier frames left in the buffer.
    if (!WaitForReply(link, msg::ReplyId(msg::kSubStatus), 2000) || !ReplyHasData(link, kStatusNumbersBytes)) {
        session.ui.AddProgressLine("Logger Status Query Error:Time Out!");
        return QueryResult::NoAnswer;
    }
    DeviceInfo& info = session.deviceInfo;
    // The reply layout is: log points at offset 0, capacity at 4 and serial at 8, each 32 bits,
    // then the username from 12, read with 18 as its length.
    info.logPoints = static_cast<std::int32_t>(ReplyU32(link, 0));
    info.logCapacity = ReplyU32(link, 4);
    info.serialNumber = static_cast<std::int32_t>(ReplyU32(link, 8));
    info.username = ReplyText(link, 12, 18);
    // Max points shows the capacity shifted right by 5: a capacity of 1048576 prints 32768.
    session.ui.AddProgressLine(FormatText("Log points:%d,Max points:%d,Dev sno:%d,User:%s", info.logPoints,
                                      static_cast<int>(info.logCapacity >> 5), info.serialNumber,
                                      info.username.c_str()));
    return QueryResult::Answered;
}

namespace {

void AddOpenErrorLines(Frontend& ui)
{
    ui.AddProgressLine("Open COM port error!");
    ui.AddProgressLine("Check if the GPS device is in KRLink mode..");
    ui.AddProgressLine("Check if the proper com port is selected...");
    ui.AddProgressLine("Unplug and plug the GPS USB cable again...");
}

// Closes the open connection; Data Link takes its leave of the device first.
void CloseConnection(Session& session)
{
    Frontend& ui = session.ui;
    Link& link = session.link;
    // The leave command goes out only in Data Link mode and only while a port is set; other modes
    // are closed without it.
    if (session.operationMode == Operation::DataLink && link.activePort != nullptr) {
        SendCommand(link.activePort, msg::kLeaveMtn);
    }
    // The 500 pause comes between the leave command and the close, and it runs in every mode.
    DelayPumping(ui, 500);
    CloseSerialPort(link.activePort);
    // The pointer is cleared right after the close, so no later call reaches the closed port
    // through it.
    link.activePort = nullptr;
    DelayPumping(ui, 100);
    ui.AddProgressLine("Device disconnected.");
    session.connected = false;
}

// Ends a connection whose device never answered as it should.
ConnectResult GiveUpUndetected(DeviceProcedure& procedure, Session& session)
{
    // This close also sends the leave command when the mode is Data Link, even though the device
    // never answered.
    CloseConnection(session);
    procedure.ShowArrow();
    session.ui.ShowMessage("Device not detected, check COM port and try again!");
    return ConnectResult::Disconnected;
}

bool OpenConnectionPort(Session& session, const ConnectRequest& request)
{
    Frontend& ui = session.ui;
    Link& link = session.link;
    // A device path, when one is given, replaces the COM name built from the port number.
    const std::string openName = request.devicePath.empty() ? ComPort(request.portNumber).Name() : request.devicePath;
    link.activePort = OpenSerialPort(openName, BaudRateAt(request.baudIndex), link.port, kPortRingCapacity,
                                     kPortInputAreaSize);
    if (link.activePort == nullptr) {
        AddOpenErrorLines(ui);
        // Which port, and why: the lines above only guess.
        ui.AddProgressLine(openName + ": " + link.port.openError);
        return false;
    }
    // Opening flushed the line: no answer to an earlier block read can come now.
    session.outstandingBlockReads.clear();
    ui.SetStatusText("Connecting device...");
    DelayPumping(ui, 100);
    // The connected flag is set as soon as the port is open, before any mode command. That way
    // every later failure goes through CloseConnection, which closes the port.
    session.connected = true;
    return true;
}

// Data Link: the device enters its maintenance mode.
bool EnterDataLink(Session& session)
{
    Frontend& ui = session.ui;
    SendCommand(session.link.activePort, msg::kMtnMode);
    // On failure this returns to Connect, which then closes the port through GiveUpUndetected.
    if (!WaitForReply(session.link, msg::kAck, 1500)) {
        ui.AddProgressLine("USB-MTN Failed !");
        AddOpenErrorLines(ui);
        return false;
    }
    ui.AddProgressLine("Device in MTN mode");
    // A plain sleep of 1500 follows the acknowledgement, before IdentifyDevice sends the sync;
    // unlike DelayPumping, it takes no ui.
    SleepMs(1500);
    return true;
}

// Test: the same request, but the test firmware may not answer it.
void EnterTest(Session& session)
{
    SendCommand(session.link.activePort, msg::kMtnMode);
    // The acknowledgement is waited for but ignored; the sync in IdentifyDevice decides whether a
    // Test connection stays open.
    WaitForReply(session.link, msg::kAck, 2500);
}

// Firmware Update: the device restarts into its boot loader and the port is let go.
ConnectResult RestartForUpdate(DeviceProcedure& procedure, Session& session)
{
    Frontend& ui = session.ui;
    Link& link = session.link;
    SendCommand(link.activePort, msg::kRestartToUpdate);
    if (!WaitForReply(link, msg::kAck, 2500)) {
        ui.AddProgressLine("USB-FW switch failed  !");
        AddOpenErrorLines(ui);
        return GiveUpUndetected(procedure, session);
    }
    // On success the port is closed directly rather than through CloseConnection, so neither the
    // leave command nor the 500 pause happens. The result is RestartedForUpdate, never Connected.
    CloseSerialPort(link.activePort);
    ui.AddProgressLine("USB-FW UPdate on,run hypterminal now...");
    link.activePort = nullptr;
    // The port as the user named it: a device path has no COM number.
    ui.ShowMessage("Start HT now, port=" + link.port.name);
    DelayPumping(ui, 100);
    ui.AddProgressLine("Device disconnected");
    session.connected = false;
    return ConnectResult::RestartedForUpdate;
}

// Sync, then the version and status queries; the connection stays open only when all answer.
ConnectResult IdentifyDevice(DeviceProcedure& procedure, Session& session, const ConnectRequest& request)
{
    if (DetectDevice(session, session.link.activePort) != QueryResult::Answered)
        return GiveUpUndetected(procedure, session);
    // The port and baud are stored only once the sync has answered. Only the port number's low
    // byte is kept, so 257 is stored as 1, and a baud index of -1 is stored as 7.
    session.lastConnectedPort = static_cast<std::uint8_t>(request.portNumber & 0xFF);
    session.lastConnectedBaudIndex = static_cast<std::uint8_t>(request.baudIndex < 0 ? 7 : request.baudIndex);
    if (QueryDeviceStatus(session) != QueryResult::Answered) {
        CloseConnection(session);
        procedure.ShowArrow();
        session.ui.ShowMessage("Failed to query configuration");
        return ConnectResult::Disconnected;
    }
    std::error_code ec;
    // The error code is not checked: if current_path fails it returns an empty path, and the name
    // is built from that.
    session.proposedLogFile = ProposedLogFileName(session.deviceInfo, TextOf(std::filesystem::current_path(ec)));
    procedure.ShowArrow();
    session.ui.AddProgressLine("Device connected ");
    return ConnectResult::Connected;
}

}  // namespace

ConnectResult Connect(Session& session, const ConnectRequest& request)
{
    DeviceProcedure procedure(session);
    // The lock is checked before the connected flag, so a busy port gives Refused even while a
    // connection is open. The procedure's lock lasts until Connect returns.
    if (procedure.Refused()) return ConnectResult::Refused;
    // An open connection is reported as Connected, and its stored operation mode is left
    // unchanged.
    if (session.connected) return ConnectResult::Connected;
    // The mode is stored before the port opens, because CloseConnection reads it on each failure
    // path that follows.
    session.operationMode = request.operation;
    procedure.ShowHourglass();
    if (!OpenConnectionPort(session, request)) return ConnectResult::Disconnected;
    switch (request.operation) {
    case Operation::FirmwareUpdate: return RestartForUpdate(procedure, session);
    case Operation::DataLink:
        if (!EnterDataLink(session)) return GiveUpUndetected(procedure, session);
        break;
    case Operation::Test: EnterTest(session); break;
    }
    return IdentifyDevice(procedure, session, request);
}

ConnectResult Disconnect(Session& session)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return ConnectResult::Refused;
    // Refused is checked first here too. With no connection open, nothing is closed and no line is
    // added.
    if (!session.connected) return ConnectResult::Disconnected;
    procedure.ShowHourglass();
    CloseConnection(session);
    return ConnectResult::Disconnected;
}

}  // namespace kr29
