// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware update from file to result: load and check the image, bring the
// device into its boot loader, recognise it, send the image with YMODEM, let
// the device go, and report. The window's "Update" and `kr29 update` run it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/session.h"

namespace kr29 {

// An image is 1 to this many bytes.
constexpr std::uint32_t kMaxFirmwareImageSize = 131072;

// How long each step of the update waits. The defaults are the device's own
// needs and the product always runs with them: after the restart command it
// is gone for about 13 s before its boot loader appears on the port. Tests of
// the paths that only wait shorten them.
struct FirmwareUpdateTimings {
    std::uint16_t probeWaitCount = 250;       // does the normal firmware answer? (about 1/4 s)
    std::uint16_t restartAckWaitCount = 250;  // acknowledgement of the restart command
    int passMs = 1000;                        // one pass of the waits after the restart
    int rebootPasses = 5;                     // before "Device reboot OK..."
    int disconnectPasses = 8;                 // after "Disconnect device..."
    int reopenPasses = 5;                     // tries to open the port again, one a pass
    int keyGapMs = 150;                       // after "a", "1" and around the final "3"s
    int settleMs = 500;                       // after a "1" that starts the boot loader's "C"s
    int searchGapMs = 125;                    // between the passes looking for "C"
    int returnMs = 30000;                     // the device may be away this long while it starts the new firmware
};

// What "Update" reads from the window (or kr29 from its options).
struct FirmwareUpdateRequest {
    int portNumber = 0;       // SelectedPortNumber of ComboBox_COM; "COM%d" of its low 8 bits
    int baudIndex = 7;        // item index of ComboBox_COM_Baud (-1: none selected)
    std::string devicePath;   // opened instead of "COMn" when given (kr29 --port /dev/...)
    std::string fileName;     // Edit_fw_file, exactly as typed
    // The image read before (the station reads it once for every device); when
    // given, it is sent and fileName only names it.
    const std::vector<std::uint8_t>* image = nullptr;
    FirmwareUpdateTimings timings;
    // The unit pinned before (a PortIdentity; the station's): every port the
    // update opens must be that unit before a byte goes to it. Empty: no check.
    std::string unitIdentity;
    // An image without a KR29 firmware label is sent only when forced, or, with
    // askAboutLabel (the window), when the user answers Yes.
    bool force = false;
    bool askAboutLabel = false;
    // After the transfer: wait for the device to come back and compare the
    // version it runs with the image's label. The station does this itself,
    // holding on to its unit (CheckRunningFirmware).
    bool confirm = true;
    // Label_ver_str: the file's version label, or "Ver:???", as soon as the file is loaded.
    std::function<void(std::string_view)> showVersionLabel;
};

enum class FirmwareUpdateResult {
    // "Firmware programmed successfully." With confirm: the device came back
    // running the image's label (a forced image without one: it came back).
    Programmed,
    Unconfirmed,         // sent, but the device did not come back within timings.returnMs
    StayedInBootLoader,  // sent, but the device came back in its boot loader: it did not take the image
    OtherVersion,        // sent, but the device came back running another version
    LabelRefused,        // no KR29 firmware label, not forced (or the question answered No)
    FileError,           // path + " open error!!"
    PortOpenFailed,      // "Port open failed!!"
    PortReopenFailed,    // "Port reopen failed!!"
    BootLoaderNotFound,  // "Device syn failed!!"
    TransferFailed,      // "Firmware programmed unsuccessfully!!"
    UnitChanged,         // the port opened is another unit than unitIdentity: nothing was sent to it
    Refused,             // another operation holds the port; nothing was done
};

// The whole procedure. From the port check on it always ends with no port open.
// A device connection open before is used as it is and ends with it: afterwards
// session.connected is false. With confirm, session.firmwareVersionText is what
// the device runs afterwards (empty when it did not come back).
FirmwareUpdateResult UpdateFirmware(Session& session, const FirmwareUpdateRequest& request);

// Opens the session's port at the selected rate; sends nothing, remembers nothing.
// Returns the port (also in session.link.activePort), or nullptr.
SerialPort* OpenFirmwarePort(Session& session, const FirmwareUpdateRequest& request);

// The "a"/"1" dialogue, then looks for two "C" bytes with no other byte between
// them. True when the boot loader answered.
bool DetectBootLoader(Session& session, SerialPort* port, const FirmwareUpdateTimings& timings = {});

// Scans the image for labels "V" digit "." digit "G"|"B" four digits and one byte
// more. Returns how many were found; label holds the last one, NUL-terminated.
int FindVersionLabel(const std::uint8_t* image, std::uint32_t length, std::array<char, 11>& label);

// True when label (as FindVersionLabel gives it) names KR29 firmware: its tenth
// byte a letter or digit, as in every version the device reports, and not this
// program's own version (found in the updater's files, not in a firmware image).
bool IsFirmwareLabel(std::string_view label);

// What a device runs after an update, compared with the image's label; the
// update and the station both judge by it. text: "The device runs V…", and
// when it is not the label ", not V…".
struct RunningFirmwareCheck {
    bool proven = false;  // it runs the label (an image without one proves nothing but that it answers)
    std::string text;
};
RunningFirmwareCheck CheckRunningFirmware(std::string_view running, std::string_view label);

// The text Label_ver_str shows for an image: its last label, else "Ver:???".
std::string VersionLabelText(const std::uint8_t* image, std::uint32_t length);

}  // namespace kr29
