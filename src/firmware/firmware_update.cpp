#include "firmware/firmware_update.h"

#include <cstdio>
#include <vector>

#include "device/connection.h"
#include "firmware/ymodem.h"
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

// "COMn", or the device path the caller gave instead.
std::string PortNameOf(const FirmwareUpdateRequest& request)
{
    if (!request.devicePath.empty()) return request.devicePath;
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", request.portNumber & 0xFF);
    return name;
}

SerialPort* OpenFirmwarePort(Session& session, const FirmwareUpdateRequest& request)
{
    char mode[32];
    std::snprintf(mode, sizeof mode, "%ld,N,8,1", BaudRateAt(request.baudIndex));
    const std::string openName = PortNameOf(request);
    Link& link = session.link;
    link.activePort = OpenSerialPort(openName, mode, link.port, kPortRingCapacity, kPortInputAreaSize);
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
        if (ReceiveByteTimed(session.link, byte, kSearchByteWait) == 0) {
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

FirmwareUpdateResult UpdateFirmware(Session& session, const FirmwareUpdateRequest& request)
{
    OperationLock lock(session);
    if (!lock.acquired()) return FirmwareUpdateResult::Refused;

    Frontend& ui = session.ui;
    Link& link = session.link;
    const FirmwareUpdateTimings& timings = request.timings;
    ui.SetCursor(Cursor::Hourglass);
    FirmwareProgress(link, 0);

    std::vector<std::uint8_t> image;
    const int loaded = request.image != nullptr ? kLoadOk : LoadWholeFile(request.fileName, image);
    if (request.image != nullptr) image = *request.image;
    if (loaded != kLoadOk || image.size() > kMaxFirmwareImageSize) {
        AddLoadProblemLine(ui, request.fileName, loaded);
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(request.fileName + " open error!!");
        return FirmwareUpdateResult::FileError;
    }
    const auto length = static_cast<std::uint32_t>(image.size());
    if (request.showVersionLabel) request.showVersionLabel(VersionLabelText(image.data(), length));

    // From here on the port ends closed, also one a device connection had open:
    // that connection is over with it.
    auto closePort = [&] {
        CloseSerialPort(link.activePort);
        link.activePort = nullptr;
        session.connected = false;
    };
    auto finish = [&](FirmwareUpdateResult result, const char* message) {
        if (result != FirmwareUpdateResult::PortOpenFailed) ui.SetCursor(Cursor::Arrow);
        if (result == FirmwareUpdateResult::Programmed) closePort();  // closed before the message shows
        ui.ShowMessage(message);
        closePort();
        ui.SetCursor(Cursor::Arrow);
        return result;
    };

    // A port a device connection has open is used as it is.
    if (link.activePort == nullptr) OpenFirmwarePort(session, request);
    if (link.activePort == nullptr) {
        ui.AddProgressLine(PortNameOf(request) + ": " + link.port.openError);
        return finish(FirmwareUpdateResult::PortOpenFailed, "Port open failed!!");
    }

    // Does the normal firmware answer? A boot loader stays silent to a frame.
    ResetRxBuffer(link.activePort);
    SendCommand(link.activePort, msg::kSync);
    const bool frameCame = ReceiveReply(link, 0, timings.probeWaitCount) != -1;

    if (frameCame || !DetectBootLoader(session, link.activePort, timings)) {
        ui.AddProgressLine("Reboot device for firmware update...");
        SendCommand(link.activePort, msg::kRestartToUpdate);
        WaitForReply(link, msg::kAck, timings.restartAckWaitCount);  // the detection decides, not the ack
        closePort();

        WaitPasses(session, timings, timings.rebootPasses);
        ui.AddProgressLine("Device reboot OK...");
        ui.AddProgressLine("Disconnect device...");
        WaitPasses(session, timings, timings.disconnectPasses);

        for (int pass = 0; pass < timings.reopenPasses && link.activePort == nullptr; ++pass) {
            PumpMessages(ui);
            Poll(session, timings.passMs);
            OpenFirmwarePort(session, request);
        }
        if (link.activePort == nullptr) {
            ui.AddProgressLine(PortNameOf(request) + ": " + link.port.openError);
            return finish(FirmwareUpdateResult::PortReopenFailed, "Port reopen failed!!");
        }
        if (!DetectBootLoader(session, link.activePort, timings))
            return finish(FirmwareUpdateResult::BootLoaderNotFound, "Device syn failed!!");
    }

    PumpMessages(ui);
    if (YmodemSend(link, image.data(), kFirmwareTransferName, length) != kYmodemOk)
        return finish(FirmwareUpdateResult::TransferFailed, "Firmware programmed unsuccessfully!!");

    // Let the device go: "3" twice runs the new firmware.
    ui.SetCursor(Cursor::Arrow);
    PumpMessages(ui);
    Poll(session, timings.keyGapMs);
    ResetRxBuffer(link.activePort);
    YmodemPutByte(link, kRunFirmware);
    Poll(session, timings.keyGapMs);
    YmodemPutByte(link, kRunFirmware);
    Poll(session, timings.keyGapMs);
    return finish(FirmwareUpdateResult::Programmed, "Firmware programmed successfully.");
}

}  // namespace kr29
