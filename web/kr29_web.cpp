// SPDX-License-Identifier: GPL-3.0-or-later
// What the page calls: one function per button, each running the core's
// procedure as the command line runs it (connect, the procedure, disconnect),
// with files in the page's memory. Each returns 0 on success, 1 on a failure
// the log area has explained.
#include <emscripten.h>

#include <string>

#include "base/text_format.h"
#include "convert/sbp_convert.h"
#include "device/built_in_test.h"
#include "device/connection.h"
#include "device/identity.h"
#include "device/session.h"
#include "firmware/firmware_update.h"
#include "track/track_report.h"
#include "transfer/block_download.h"
#include "web_frontend.h"

namespace kr29::web {
namespace {

// What the page's port is called in the core's lines.
constexpr char kPagePortName[] = "Web Serial port";

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;

ConnectRequest PageConnectRequest(Operation operation)
{
    ConnectRequest request;
    request.operation = operation;
    request.devicePath = kPagePortName;
    return request;
}

// Connects, runs body while connected, disconnects; kFailed when the connection failed.
template <typename Body>
int RunConnected(Operation operation, Body body)
{
    PageFrontend ui;
    Session session(ui);
    Connect(session, PageConnectRequest(operation));
    if (!session.connected) return kFailed;
    session.link.uartGauge.tag = 1;
    const int code = body(session, ui);
    if (session.connected) Disconnect(session);
    return code;
}

void ShowLines(Frontend& ui, const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ui.AddProgressLine(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace
}  // namespace kr29::web

using namespace kr29;
using namespace kr29::web;

extern "C" {

EMSCRIPTEN_KEEPALIVE int kr29_info()
{
    return RunConnected(Operation::DataLink, [](Session& session, Frontend& ui) {
        const DeviceInfo& info = session.deviceInfo;
        ShowLines(ui, FormatText("Firmware:   %s\n", session.firmwareVersionText.c_str()) +
                          FormatText("Serial:     %09ld\n", static_cast<long>(info.serialNumber)) +
                          "Username:   " + info.username + '\n' +
                          FormatText("Log points: %d of %u\n", info.logPoints, info.logCapacity >> 5) +
                          "Log file:   " + session.proposedLogFile);
        return kSucceeded;
    });
}

// The log into file (empty: the name the device proposes), or the track memory.
EMSCRIPTEN_KEEPALIVE int kr29_download(const char* file, int track)
{
    return RunConnected(Operation::DataLink, [&](Session& session, Frontend& ui) {
        if (track != 0) return BlockDownload(session, DownloadKind::Track, kTrackImageFileName, nullptr) ==
                                       DownloadResult::Complete
                                   ? kSucceeded
                                   : kFailed;
        const std::string name = file[0] != '\0' ? file : session.proposedLogFile;
        if (BlockDownload(session, DownloadKind::Log, name, nullptr) != DownloadResult::Complete) return kFailed;
        ui.AddProgressLine("Saved " + name);
        return kSucceeded;
    });
}

// The firmware image in file, with the check that the device came back running
// the image's version.
EMSCRIPTEN_KEEPALIVE int kr29_update(const char* file)
{
    PageFrontend ui;
    Session session(ui);
    FirmwareUpdateRequest request;
    request.devicePath = kPagePortName;
    request.fileName = file;
    std::string label;
    request.showVersionLabel = [&ui, &label](std::string_view shown) {
        label = shown;
        ui.AddProgressLine("Version label: " + label);
    };
    const FirmwareUpdateResult result = UpdateFirmware(session, request);
    return result == FirmwareUpdateResult::Programmed && IsFirmwareLabel(label) ? kSucceeded : kFailed;
}

// NMEA, PLT, GPX and KML by our own writers, beside the log file.
EMSCRIPTEN_KEEPALIVE int kr29_convert(const char* file)
{
    PageFrontend ui;
    TrackExportOptions options;
    options.writer = GpxKmlWriter::Builtin;
    ConvertStatistics statistics;
    bool showStatistics = false;
    const ConvertResult result = ConvertLogFile(ui, file, options, statistics, showStatistics);
    if (showStatistics) ui.AddProgressLine(StatisticsText(statistics));
    return result == ConvertResult::Converted ? kSucceeded : kFailed;
}

EMSCRIPTEN_KEEPALIVE int kr29_report(const char* file, const char* page)
{
    PageFrontend ui;
    return WriteTrackReport(ui, file, page, false) == ReportResult::Written ? kSucceeded : kFailed;
}

EMSCRIPTEN_KEEPALIVE int kr29_self_test()
{
    return RunConnected(Operation::Test, [](Session& session, Frontend& ui) {
        const TestOutcome test = RunBuiltInTest(session, DefaultTestMask());
        if (test.status == TestStatus::NoPort || test.status == TestStatus::Refused) return kFailed;
        for (const TestItem& item : kTestItems) {
            if ((DefaultTestMask() & TestItemBit(item.tag)) == 0) continue;
            ui.AddProgressLine(FormatText("%-16s %s", item.caption, test.ItemPassed(item.tag) ? "PASS" : "FAIL"));
        }
        if (!test.resultCame())
            ui.AddProgressLine("Battery value: not read (the test gave no result)");
        else if (!test.batteryAnswered)
            ui.AddProgressLine("Battery value: no answer from the device");
        else
            ui.AddProgressLine(FormatText("Battery value: %u", static_cast<unsigned>(test.battery)));
        return test.status == TestStatus::Passed ? kSucceeded : kFailed;
    });
}

// The value is checked before connecting, as the command line checks it.
EMSCRIPTEN_KEEPALIVE int kr29_set_username(const char* value)
{
    std::string message;
    if (!CheckUsernameText(RemoveBlanks(value), message)) {
        PageFrontend ui;
        ui.ShowMessage(message);
        return kFailed;
    }
    return RunConnected(Operation::DataLink, [value](Session& session, Frontend&) {
        std::string text = value;
        return UpdateUsername(session, text) == IdentityResult::Updated ? kSucceeded : kFailed;
    });
}

}  // extern "C"
