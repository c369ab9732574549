#include "device/connection.h"
#include "base/file_names.h"
#include "base/text_format.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "link/link_frame.h"
#include "link/serial_port.h"

namespace kr29 {
namespace {


// The program's own version, shown in the window caption.
constexpr const char* kProgramVersion = "V1.0B0907A";
// Log points, log capacity and serial number lead the logger status reply.
constexpr std::size_t kStatusNumbersBytes = 12;

}  // namespace

int BaudIndexOf(long value)
{
    for (int i = 0; i < static_cast<int>(BaudTable.size()); ++i) {
        if (BaudTable[i] == value || BaudTable[i] == value * 100) return i;
    }
    return 0;
}

long BaudRateAt(int index)
{
    if (index < 0 || index >= static_cast<int>(BaudTable.size())) return BaudTable.back();
    return BaudTable[static_cast<std::size_t>(index)];
}

int SelectedPortNumber(std::string_view text)
{
    if (text.size() < 4) return 0;
    std::size_t i = 3;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -value : value);
}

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
    for (std::size_t i = 0; i + 1 < safe.size(); ++i) {
        if (safe[i] == '.' && safe[i + 1] == '.') safe[i] = safe[i + 1] = '_';
    }
    return safe;
}

std::string DeviceCaption(const DeviceInfo& info)
{
    return std::string("KR29 Link ") + kProgramVersion +
           FormatText(" (%09ld::%s)", static_cast<long>(info.serialNumber), info.username.c_str());
}

std::string ProposedLogFileName(const DeviceInfo& info, const std::string& directory)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string date = FormatText("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string time = FormatText("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    const std::string name = FormatText("%09ld_%s_%s_%s.sbp", static_cast<long>(info.serialNumber),
                                    SafeFileNamePart(info.username).c_str(), date.c_str(), time.c_str());
    return TextOf(PathOf(directory) / PathOf(name));
}

int DetectDevice(Session& session, SerialPort* port)
{
    if (port == nullptr) return 5;
    ResetRxBuffer(port);
    session.ui.AddProgressLine("Detecting device...");
    SendCommand(port, msg::kSync);
    if (WaitForReply(session.link, msg::kAck, 2500) == 0) {
        session.ui.AddProgressLine("Device sync OK... ");
        return 0;
    }
    session.ui.AddProgressLine("Device sync failed!");
    return 5;
}

int QueryDeviceStatus(Session& session)
{
    Link& link = session.link;
    if (link.activePort == nullptr) {
        session.ui.ShowMessage("Com Port Error!");
        return 5;
    }
    ResetRxBuffer(link.activePort);

    SendCommandByte(link.activePort, msg::kQuerySet, msg::kSubVersion);
    if (WaitForReply(link, msg::ReplyId(msg::kSubVersion), 2000) != 0) {
        session.ui.AddProgressLine("FW Query Error:Time Out!");
        return 5;
    }
    session.firmwareVersionText = ReplyText(link, 0, 32);
    session.ui.AddProgressLine(FormatText("FW:%s ", session.firmwareVersionText.c_str()));

    SendCommandByte(link.activePort, msg::kQuerySet, msg::kSubStatus);
    // A reply too short for its numbers is no answer: reading on would give
    // what earlier frames left in the buffer.
    if (WaitForReply(link, msg::ReplyId(msg::kSubStatus), 2000) != 0 || !ReplyHasData(link, kStatusNumbersBytes)) {
        session.ui.AddProgressLine("Logger Status Query Error:Time Out!");
        return 5;
    }
    DeviceInfo& info = session.deviceInfo;
    info.logPoints = static_cast<std::int32_t>(ReplyU32(link, 0));
    info.logCapacity = ReplyU32(link, 4);
    info.serialNumber = static_cast<std::int32_t>(ReplyU32(link, 8));
    info.username = ReplyText(link, 12, 18);
    session.ui.AddProgressLine(FormatText("Log points:%d,Max points:%d,Dev sno:%d,User:%s", info.logPoints,
                                      static_cast<int>(info.logCapacity >> 5), info.serialNumber,
                                      info.username.c_str()));
    return 0;
}

ConnectResult ConnectOrDisconnect(Session& session, const ConnectRequest& request)
{
    OperationLock lock(session);
    if (!lock.acquired()) return ConnectResult::Refused;

    Frontend& ui = session.ui;
    Link& link = session.link;
    session.operationMode = request.operation;
    ui.SetCursor(Cursor::Hourglass);
    const std::string mode = FormatText("%ld,N,8,1", BaudRateAt(request.baudIndex));
    const bool disconnectRequest = session.connected;
    bool synchronised = false;
    std::string pendingError;
    const std::string portName = FormatText("COM%d", request.portNumber & 0xFF);

    auto errorLines = [&] {
        ui.AddProgressLine("Open COM port error!");
        ui.AddProgressLine("Check if the GPS device is in KRLink mode..");
        ui.AddProgressLine("Check if the proper com port is selected...");
        ui.AddProgressLine("Unplug and plug the GPS USB cable again...");
    };
    auto closingSequence = [&] {
        if (!session.connected) return;
        if (session.operationMode == Operation::DataLink && link.activePort != nullptr) {
            SendCommand(link.activePort, msg::kLeaveMtn);
        }
        DelayPumping(ui, 500);
        CloseSerialPort(link.activePort);
        link.activePort = nullptr;
        DelayPumping(ui, 100);
        ui.AddProgressLine("Device disconnected.");
        session.connected = false;
        if (!synchronised && !disconnectRequest) {
            ui.SetCursor(Cursor::Arrow);
            ui.ShowMessage("Device not detected, check COM port and try again!");
        }
    };
    auto end = [&] {
        ui.SetCursor(Cursor::Arrow);
        if (!pendingError.empty()) ui.ShowMessage(pendingError);
        return session.connected ? ConnectResult::Connected : ConnectResult::Disconnected;
    };

    if (disconnectRequest) {
        closingSequence();
        return end();
    }

    const std::string_view openName = request.devicePath.empty() ? std::string_view(portName) : request.devicePath;
    link.activePort = OpenSerialPort(openName, mode, link.port, kPortRingCapacity, kPortInputAreaSize);
    if (link.activePort == nullptr) {
        errorLines();
        // Which port, and why: the lines above only guess.
        ui.AddProgressLine(std::string(openName) + ": " + link.port.openError);
        return end();
    }
    // Opening flushed the line: no answer to an earlier block read can come now.
    session.outstandingBlockReads.clear();
    ui.SetStatusText("Connecting device...");
    DelayPumping(ui, 100);
    session.connected = true;

    switch (session.operationMode) {
    case Operation::DataLink:
        SendCommand(link.activePort, msg::kMtnMode);
        if (WaitForReply(link, msg::kAck, 1500) != 0) {
            ui.AddProgressLine("USB-MTN Failed !");
            errorLines();
            closingSequence();
            return end();
        }
        ui.AddProgressLine("Device in MTN mode");
        SleepMs(1500);
        break;
    case Operation::FirmwareUpdate:
        SendCommand(link.activePort, msg::kRestartToUpdate);
        if (WaitForReply(link, msg::kAck, 2500) != 0) {
            ui.AddProgressLine("USB-FW switch failed  !");
            errorLines();
            closingSequence();
            return end();
        }
        CloseSerialPort(link.activePort);
        ui.AddProgressLine("USB-FW UPdate on,run hypterminal now...");
        link.activePort = nullptr;
        ui.ShowMessage("Start HT now, port=" + portName);
        DelayPumping(ui, 100);
        ui.AddProgressLine("Device disconnected");
        session.connected = false;
        end();
        return ConnectResult::RestartedForUpdate;
    case Operation::Test:
        SendCommand(link.activePort, msg::kMtnMode);
        WaitForReply(link, msg::kAck, 2500);  // the test firmware may not answer this
        break;
    }

    if (DetectDevice(session, link.activePort) != 0) {
        closingSequence();
        return end();
    }
    session.lastConnectedPort = static_cast<std::uint8_t>(request.portNumber & 0xFF);
    session.lastConnectedBaudIndex = static_cast<std::uint8_t>(request.baudIndex < 0 ? 7 : request.baudIndex);
    synchronised = true;

    if (QueryDeviceStatus(session) != 0) {
        ui.SetCursor(Cursor::Hourglass);
        pendingError = "Failed to query configuration";
        closingSequence();
        return end();
    }

    std::error_code ec;
    const std::string cwd = TextOf(std::filesystem::current_path(ec));
    session.proposedLogFile = ProposedLogFileName(session.deviceInfo, cwd);
    ui.SetCursor(Cursor::Arrow);
    ui.AddProgressLine("Device connected ");
    return ConnectResult::Connected;
}

}  // namespace kr29
