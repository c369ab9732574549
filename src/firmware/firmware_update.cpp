// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/firmware_update.h"

#include <optional>
#include <vector>

#include "device/connection.h"
#include "device/device_procedure.h"
#include "firmware/ymodem.h"
#include "link/com_port.h"
#include "link/port_map.h"
#include "link/link_frame.h"
#include "link/serial_port.h"
#include "base/whole_file.h"

namespace kr29 {
namespace {

// Bytes of the boot loader dialogue.
constexpr std::uint8_t kShowMenu = 'a';
constexpr std::uint8_t kStartDownload = '1';
constexpr std::uint8_t kRunFirmware = '3';

// The search for the boot loader: 32 passes, with one more "1" at passes 15 and 31.
constexpr int kSearchPasses = 32;
constexpr unsigned kSearchByteWait = 15;  // two polls of 10 ms
constexpr int kCsToFind = 2;

void Poll(Session& session, int ms)
{
    PollSerialInput(session.link, static_cast<std::uint16_t>(ms));
}

// One pass of the waits after the restart: keep the window alive, let a second pass.
void WaitPasses(Session& session, const FirmwareUpdateTimings& timings, int passes)
{
    for (int i = 0; i < passes; ++i) {
        PumpMessages(session.ui);
        Poll(session, timings.passMs);
    }
}

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

int FindVersionLabel(const std::uint8_t* image, std::uint32_t length, std::array<char, 11>& label)
{
    constexpr int kLabelSize = 10;
    int count = 0;
    int state = 0;
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t c = image[i];
        bool advance = false;
        switch (state) {
        case 0:
            if (c == 'V') {
                start = i;
                state = 1;
            }
            continue;
        case 1: case 3: case 5: case 6: case 7: case 8: advance = IsDigit(c); break;
        case 2: advance = c == '.'; break;
        case 4: advance = c == 'G' || c == 'B'; break;
        case 9: advance = true; break;  // the tenth byte may be anything
        default:
            // The byte after the label: take the label; this byte is not looked at as a new "V".
            for (int k = 0; k < kLabelSize; ++k) label[static_cast<std::size_t>(k)] = static_cast<char>(image[start + k]);
            label[kLabelSize] = '\0';
            ++count;
            state = 0;
            continue;
        }
        // A byte that breaks a candidate is dropped with it, not examined as a new "V".
        state = advance ? state + 1 : 0;
    }
    return count;
}

std::string VersionLabelText(const std::uint8_t* image, std::uint32_t length)
{
    std::array<char, 11> label{};
    if (FindVersionLabel(image, length, label) == 0) return "Ver:???";
    return std::string(label.data());
}

namespace {

// "COMn", or the device path the caller gave instead.
std::string PortNameOf(const FirmwareUpdateRequest& request)
{
    if (!request.devicePath.empty()) return request.devicePath;
    return ComPort(request.portNumber).Name();
}

}  // namespace

SerialPort* OpenFirmwarePort(Session& session, const FirmwareUpdateRequest& request)
{
    Link& link = session.link;
    link.activePort =
        OpenSerialPort(PortNameOf(request), BaudRateAt(request.baudIndex), link.port, kPortRingCapacity, kPortInputAreaSize);
    // Opening flushed the line: no answer to an earlier block read can come now.
    if (link.activePort != nullptr) session.outstandingBlockReads.clear();
    return link.activePort;
}

bool DetectBootLoader(Session& session, SerialPort* port, const FirmwareUpdateTimings& timings)
{
    if (port == nullptr) return false;
    Frontend& ui = session.ui;
    ResetRxBuffer(port);

    YmodemPutByte(session.link, kShowMenu);
    Poll(session, timings.keyGapMs);
    YmodemPutByte(session.link, kStartDownload);
    Poll(session, timings.keyGapMs);
    // Whatever the boot loader said so far (its menu) is not what we look for.
    ResetRxBuffer(port);

    YmodemPutByte(session.link, kStartDownload);
    ui.AddProgressLine("Detecting device BootLoader...");
    Poll(session, timings.settleMs);

    int cs = 0;
    for (int pass = 0; pass < kSearchPasses; ++pass) {
        if ((pass & 15) == 15) {
            YmodemPutByte(session.link, kStartDownload);
            Poll(session, timings.settleMs);
        }
        std::uint8_t byte = 0;
        if (ReceiveByteTimed(session.link, byte, kSearchByteWait)) {
            if (byte == ymodem::kC) {
                ++cs;
                ui.AddProgressLine("#");
            } else {
                cs = 0;
                ui.AddProgressLine("|");
            }
            if (cs >= kCsToFind) {
                ui.AddProgressLine("BootLoader Found");
                return true;
            }
        }
        Poll(session, timings.searchGapMs);
        ui.AddProgressLine(".");
    }
    ui.ShowMessage("Boot loader not detected!");
    ui.AddProgressLine("Device sync failed!");
    return false;
}

namespace {

// From the port check on the update ends with the port closed, also one a
// device connection had open: that connection is over with it.
void ClosePort(Session& session)
{
    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;
    session.connected = false;
}

const char* FinalMessage(FirmwareUpdateResult result)
{
    switch (result) {
    case FirmwareUpdateResult::Programmed: return "Firmware programmed successfully.";
    case FirmwareUpdateResult::PortOpenFailed: return "Port open failed!!";
    case FirmwareUpdateResult::PortReopenFailed: return "Port reopen failed!!";
    case FirmwareUpdateResult::BootLoaderNotFound: return "Device syn failed!!";
    default: return "Firmware programmed unsuccessfully!!";
    }
}

FirmwareUpdateResult Finish(DeviceProcedure& procedure, Session& session, FirmwareUpdateResult result)
{
    // A port that would not open is reported under the hourglass.
    if (result != FirmwareUpdateResult::PortOpenFailed) procedure.ShowArrow();
    if (result == FirmwareUpdateResult::Programmed) ClosePort(session);  // closed before the message shows
    session.ui.ShowMessage(FinalMessage(result));
    ClosePort(session);
    return result;
}

// Loads the image and shows its version label. False, with the messages, when
// it cannot be loaded or is too big.
bool PrepareImage(DeviceProcedure& procedure, Session& session, const FirmwareUpdateRequest& request,
                  std::vector<std::uint8_t>& image)
{
    Frontend& ui = session.ui;
    const int loaded = request.image != nullptr ? kLoadOk : LoadWholeFile(request.fileName, image);
    if (request.image != nullptr) image = *request.image;
    if (loaded != kLoadOk || image.size() > kMaxFirmwareImageSize) {
        AddLoadProblemLine(ui, request.fileName, loaded);
        procedure.ShowArrow();
        ui.ShowMessage(request.fileName + " open error!!");
        return false;
    }
    const auto length = static_cast<std::uint32_t>(image.size());
    if (request.showVersionLabel) request.showVersionLabel(VersionLabelText(image.data(), length));
    return true;
}

// Does the normal firmware answer? A boot loader stays silent to a frame.
bool NormalFirmwareAnswers(Session& session, const FirmwareUpdateTimings& timings)
{
    ResetRxBuffer(session.link.activePort);
    SendCommand(session.link.activePort, msg::kSync);
    return ReceiveReply(session.link, 0, timings.probeWaitCount).has_value();
}

// A port opened by its name may lead to another unit than the one pinned: one
// plugged in, or in its boot loader, while the pinned one restarted. Checked
// on every open, before anything is sent.
bool OpenedPinnedUnit(Session& session, const FirmwareUpdateRequest& request)
{
    if (OpenPortIsUnit(*session.link.activePort, request.unitIdentity)) return true;
    session.ui.AddProgressLine(PortNameOf(request) + " leads to another unit now: nothing is sent to it");
    return false;
}

// Tries once a pass until the port is back after the restart.
bool ReopenPort(Session& session, const FirmwareUpdateRequest& request)
{
    for (int pass = 0; pass < request.timings.reopenPasses && session.link.activePort == nullptr; ++pass) {
        PumpMessages(session.ui);
        Poll(session, request.timings.passMs);
        OpenFirmwarePort(session, request);
    }
    return session.link.activePort != nullptr;
}

// The device restarts into its boot loader: its port goes and comes back.
std::optional<FirmwareUpdateResult> RestartIntoBootLoader(Session& session, const FirmwareUpdateRequest& request)
{
    Frontend& ui = session.ui;
    const FirmwareUpdateTimings& timings = request.timings;
    ui.AddProgressLine("Reboot device for firmware update...");
    SendCommand(session.link.activePort, msg::kRestartToUpdate);
    WaitForReply(session.link, msg::kAck, timings.restartAckWaitCount);  // the detection decides, not the ack
    ClosePort(session);
    WaitPasses(session, timings, timings.rebootPasses);
    ui.AddProgressLine("Device reboot OK...");
    ui.AddProgressLine("Disconnect device...");
    WaitPasses(session, timings, timings.disconnectPasses);
    if (!ReopenPort(session, request)) {
        ui.AddProgressLine(PortNameOf(request) + ": " + session.link.port.openError);
        return FirmwareUpdateResult::PortReopenFailed;
    }
    if (!OpenedPinnedUnit(session, request)) return FirmwareUpdateResult::UnitChanged;
    if (!DetectBootLoader(session, session.link.activePort, timings)) return FirmwareUpdateResult::BootLoaderNotFound;
    return std::nullopt;
}

// A boot loader already waiting is used as it is; otherwise the device restarts
// into it. Nothing when it listens, else the failure that ends the update.
std::optional<FirmwareUpdateResult> ReachBootLoader(Session& session, const FirmwareUpdateRequest& request)
{
    Link& link = session.link;
    // A port a device connection has open is used as it is.
    const bool opened = link.activePort == nullptr;
    if (opened) OpenFirmwarePort(session, request);
    if (link.activePort == nullptr) {
        session.ui.AddProgressLine(PortNameOf(request) + ": " + link.port.openError);
        return FirmwareUpdateResult::PortOpenFailed;
    }
    if (opened && !OpenedPinnedUnit(session, request)) return FirmwareUpdateResult::UnitChanged;
    if (!NormalFirmwareAnswers(session, request.timings) && DetectBootLoader(session, link.activePort, request.timings))
        return std::nullopt;
    return RestartIntoBootLoader(session, request);
}

bool WriteImage(Session& session, const std::vector<std::uint8_t>& image)
{
    PumpMessages(session.ui);
    const auto length = static_cast<std::uint32_t>(image.size());
    return YmodemSend(session.link, image.data(), kFirmwareTransferName, length) == YmodemResult::Sent;
}

// Lets the device go: "3" twice runs the new firmware.
void RunNewFirmware(DeviceProcedure& procedure, Session& session, const FirmwareUpdateTimings& timings)
{
    procedure.ShowArrow();
    PumpMessages(session.ui);
    Poll(session, timings.keyGapMs);
    ResetRxBuffer(session.link.activePort);
    YmodemPutByte(session.link, kRunFirmware);
    Poll(session, timings.keyGapMs);
    YmodemPutByte(session.link, kRunFirmware);
    Poll(session, timings.keyGapMs);
}

}  // namespace

FirmwareUpdateResult UpdateFirmware(Session& session, const FirmwareUpdateRequest& request)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return FirmwareUpdateResult::Refused;
    procedure.ShowHourglass();
    FirmwareProgress(session.link, 0);

    std::vector<std::uint8_t> image;
    if (!PrepareImage(procedure, session, request, image)) return FirmwareUpdateResult::FileError;
    if (const auto failed = ReachBootLoader(session, request)) return Finish(procedure, session, *failed);
    if (!WriteImage(session, image)) return Finish(procedure, session, FirmwareUpdateResult::TransferFailed);
    RunNewFirmware(procedure, session, request.timings);
    return Finish(procedure, session, FirmwareUpdateResult::Programmed);
}

}  // namespace kr29
