// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/firmware_update.h"

#include <optional>
#include <vector>

#include "base/clock.h"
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

bool IsFirmwareLabel(std::string_view label)
{
    constexpr std::size_t kLabelSize = 10;
    if (label.size() != kLabelSize || label == kProgramVersion) return false;
    const auto c = static_cast<unsigned char>(label.back());
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

RunningFirmwareCheck CheckRunningFirmware(std::string_view running, std::string_view label)
{
    RunningFirmwareCheck check;
    check.proven = label.empty() ? !running.empty() : running == label;
    check.text = "The device runs " + std::string(running);
    if (!check.proven) check.text += ", not " + std::string(label);
    return check;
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

// The image as far as the update needs it.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::string label;  // its last version label; "" when it has none
    // What the device must run afterwards: only a KR29 firmware label can be compared.
    std::string Expected() const { return IsFirmwareLabel(label) ? label : std::string(); }
};

std::string FinalMessage(FirmwareUpdateResult result, const Session& session, const FirmwareUpdateRequest& request,
                         const Image& image)
{
    const std::string& running = session.firmwareVersionText;
    switch (result) {
    case FirmwareUpdateResult::Programmed:
        if (!request.confirm) return "Firmware programmed successfully.";
        // A forced image without a version label: the device is back, but
        // nothing tells whether it runs the image.
        if (image.Expected().empty())
            return "Firmware sent, but the update could not be confirmed: the image has no version label. "
                   "The device runs " + running + ".";
        return "Firmware programmed successfully. " + CheckRunningFirmware(running, image.Expected()).text + ".";
    case FirmwareUpdateResult::Unconfirmed:
        return "Firmware sent, but the update could not be confirmed: the device did not come back within " +
               std::to_string((request.timings.returnMs + 999) / 1000) + " s.";
    case FirmwareUpdateResult::StayedInBootLoader:
        return "Firmware programmed unsuccessfully!! The device is in its boot loader: it did not take the image.";
    case FirmwareUpdateResult::OtherVersion:
        return "Firmware programmed unsuccessfully!! " + CheckRunningFirmware(running, image.Expected()).text + ".";
    case FirmwareUpdateResult::PortOpenFailed: return "Port open failed!!";
    case FirmwareUpdateResult::PortReopenFailed: return "Port reopen failed!!";
    case FirmwareUpdateResult::BootLoaderNotFound: return "Device syn failed!!";
    default: return "Firmware programmed unsuccessfully!!";
    }
}

FirmwareUpdateResult Finish(DeviceProcedure& procedure, Session& session, const FirmwareUpdateRequest& request,
                            const Image& image, FirmwareUpdateResult result)
{
    // A port that would not open is reported under the hourglass.
    if (result != FirmwareUpdateResult::PortOpenFailed) procedure.ShowArrow();
    session.ui.ShowMessage(FinalMessage(result, session, request, image));
    ClosePort(session);
    return result;
}

// An image whose label names no KR29 firmware goes only when forced or, in
// the window, after a Yes. False, with the message, when it does not go.
bool LabelAccepted(DeviceProcedure& procedure, Session& session, const FirmwareUpdateRequest& request,
                   const Image& image)
{
    if (IsFirmwareLabel(image.label)) return true;
    Frontend& ui = session.ui;
    const std::string what = image.label.empty()
                                 ? request.fileName + " has no KR29 firmware version label."
                                 : request.fileName + " is labelled " + image.label + ", no KR29 firmware version.";
    if (request.force) {
        ui.AddProgressLine(what + " Sent as forced.");
        return true;
    }
    procedure.ShowArrow();
    if (!request.askAboutLabel) {
        ui.ShowMessage(what + " Not programmed.");
        return false;
    }
    if (!ui.AskYesNo(what + " Program it anyway?")) {
        ui.AddProgressLine(what + " Not programmed.");  // the user said so: no box to close
        return false;
    }
    procedure.ShowHourglass();
    return true;
}

// Loads the image and shows its version label. Nothing, with the messages,
// when it cannot be loaded, is too big, or its label is refused.
std::optional<FirmwareUpdateResult> PrepareImage(DeviceProcedure& procedure, Session& session,
                                                 const FirmwareUpdateRequest& request, Image& image)
{
    Frontend& ui = session.ui;
    const int loaded = request.image != nullptr ? kLoadOk : LoadWholeFile(request.fileName, image.bytes);
    if (request.image != nullptr) image.bytes = *request.image;
    if (loaded != kLoadOk || image.bytes.size() > kMaxFirmwareImageSize) {
        AddLoadProblemLine(ui, request.fileName, loaded);
        procedure.ShowArrow();
        ui.ShowMessage(request.fileName + " open error!!");
        return FirmwareUpdateResult::FileError;
    }
    const auto length = static_cast<std::uint32_t>(image.bytes.size());
    std::array<char, 11> label{};
    if (FindVersionLabel(image.bytes.data(), length, label) > 0) image.label = label.data();
    if (request.showVersionLabel) request.showVersionLabel(VersionLabelText(image.bytes.data(), length));
    if (!LabelAccepted(procedure, session, request, image)) return FirmwareUpdateResult::LabelRefused;
    return std::nullopt;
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

// The device restarts into the new firmware: its port goes and comes back.
// Once a pass it is opened and asked for its version until timings.returnMs
// have gone by; a boot loader still there does not answer the sync.
bool ReadRunningVersion(Session& session, const FirmwareUpdateRequest& request)
{
    const FirmwareUpdateTimings& timings = request.timings;
    session.firmwareVersionText.clear();
    session.ui.AddProgressLine("Waiting for the device to start the new firmware...");
    const std::int64_t deadline = MonotonicMs() + timings.returnMs;
    do {
        PumpMessages(session.ui);
        Poll(session, timings.passMs);
        if (OpenFirmwarePort(session, request) == nullptr) continue;
        const bool answered = DetectDevice(session, session.link.activePort) == QueryResult::Answered &&
                              QueryFirmwareVersion(session) == QueryResult::Answered;
        ClosePort(session);
        if (answered) return true;
    } while (MonotonicMs() < deadline);
    return false;
}

// The firmware did not answer in time: a boot loader on the port (the image
// was refused, and it started again) tells a failed update from a slow one.
bool StillInBootLoader(Session& session, const FirmwareUpdateRequest& request)
{
    SerialPort* port = OpenFirmwarePort(session, request);
    const bool bootLoader = port != nullptr && DetectBootLoader(session, port, request.timings);
    ClosePort(session);
    return bootLoader;
}

FirmwareUpdateResult ConfirmNewFirmware(Session& session, const FirmwareUpdateRequest& request, const Image& image)
{
    if (!request.confirm) return FirmwareUpdateResult::Programmed;
    if (!ReadRunningVersion(session, request))
        return StillInBootLoader(session, request) ? FirmwareUpdateResult::StayedInBootLoader
                                                   : FirmwareUpdateResult::Unconfirmed;
    return CheckRunningFirmware(session.firmwareVersionText, image.Expected()).proven ? FirmwareUpdateResult::Programmed
                                                                                 : FirmwareUpdateResult::OtherVersion;
}

}  // namespace

FirmwareUpdateResult UpdateFirmware(Session& session, const FirmwareUpdateRequest& request)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return FirmwareUpdateResult::Refused;
    procedure.ShowHourglass();
    FirmwareProgress(session.link, 0);

    Image image;
    if (const auto refused = PrepareImage(procedure, session, request, image)) return *refused;
    if (const auto failed = ReachBootLoader(session, request)) return Finish(procedure, session, request, image, *failed);
    if (!WriteImage(session, image.bytes))
        return Finish(procedure, session, request, image, FirmwareUpdateResult::TransferFailed);
    RunNewFirmware(procedure, session, request.timings);
    ClosePort(session);  // closed before the message shows, and while the device restarts
    return Finish(procedure, session, request, image, ConfirmNewFirmware(session, request, image));
}

}  // namespace kr29
