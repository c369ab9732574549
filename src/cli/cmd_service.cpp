// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 selftest, reboot, nmea, gps, cold-start, link-debug, track-erase,
// track-upload and raw: the service functions of the Test page and Panel2.
#include <iostream>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "cli/cli_context.h"
#include "cli/exit_codes.h"
#include "device/built_in_test.h"
#include "device/device_commands.h"
#include "device/raw_console.h"
#include "transfer/track_upload.h"

namespace kr29::cli {

namespace {

// Items by caption or short name; none given: the items ticked at start.
bool SelectTestItems(const std::vector<std::string>& names, std::vector<const TestItem*>& items)
{
    // items is cleared first, so the caller's vector holds only this call's selection, even when
    // it fails partway.
    items.clear();
    if (names.empty()) {
        // With no names this branch cannot fail: the selection is the kTestItems entries flagged
        // tickedAtStart, in table order.
        for (const TestItem& item : kTestItems) {
            if (item.tickedAtStart) items.push_back(&item);
        }
        return true;
    }
    for (const std::string& name : names) {
        // Each name goes through FindTestItem. The first name it cannot find prints every known
        // short name to stderr and returns false, leaving items partly filled.
        const TestItem* item = FindTestItem(name);
        if (item == nullptr) {
            std::cerr << "Unknown test item: " << name << "\nItems:";
            for (const TestItem& known : kTestItems) std::cerr << ' ' << known.shortName;
            std::cerr << '\n';
            return false;
        }
        // A name given twice, or an item named once by caption and once by short name, is added
        // only once. Each pointer is compared with every one already chosen, so the order follows
        // first mention.
        bool already = false;
        for (const TestItem* chosen : items) already = already || chosen == item;
        if (!already) items.push_back(item);
    }
    return true;
}

// The items and the battery as text and as the result's data.
void DescribeTest(const std::vector<const TestItem*>& items, const TestOutcome& test, Outcome& outcome)
{
    // For each item, ItemPassed on its tag drives both the JSON entry and the text row, a caption
    // padded to 16 columns followed by PASS or FAIL.
    JsonArray list;
    for (const TestItem* item : items) {
        const bool passed = test.ItemPassed(item->tag);
        list.Append(
            JsonObject().Add("item", item->caption).Add("name", item->shortName).Add("passed", passed).Text());
        outcome.text += FormatText("%-16s %s\n", item->caption, passed ? "PASS" : "FAIL");
    }
    // The battery is null in the data whenever batteryAnswered is false, whether or not the test
    // gave a result.
    outcome.data.AddJson("items", list.Text()).Add("resultCame", test.resultCame());
    if (test.batteryAnswered)
        outcome.data.Add("battery", static_cast<long long>(test.battery));
    else
        outcome.data.AddNull("battery");
    // The text tells three cases apart: no test result at all, a result whose battery query went
    // unanswered, and the value read.
    if (!test.resultCame())
        outcome.text += "Battery value: not read (the test gave no result)\n";
    else if (!test.batteryAnswered)
        outcome.text += "Battery value: no answer from the device\n";
    else
        outcome.text += FormatText("Battery value: %u\n", static_cast<unsigned>(test.battery));
}

// Sends one fixed DeviceCommand over a data-link connection. The exit code is ok only when
// ExitCodeOf sees Acknowledged.
int RunCommandOf(const GlobalOptions& options, const DeviceCommand& command)
{
    return RunConnected(options, Operation::DataLink, [&command](Session& session, CliFrontend&) {
        return ExitCodeOf(RunDeviceCommand(session, command));
    });
}


}  // namespace

Outcome RunSelfTest(const GlobalOptions& options, const SelfTestOptions& selftest)
{
    std::vector<const TestItem*> items;
    // An unknown item name ends with the usage status before any connection is opened.
    if (!SelectTestItems(selftest.items, items)) return {kExitUsage, {}, {}};
    std::uint32_t request = 0;
    // The request is the OR of each chosen item's bit; if nothing is selected it stays 0.
    for (const TestItem* item : items) request |= TestItemBit(item->tag);
    Outcome outcome;
    // The lambda writes into outcome by reference. If it returns before DescribeTest, the
    // outcome's text and data stay empty and only the exit code is set.
    outcome.exitCode = RunConnected(options, Operation::Test, [&](Session& session, CliFrontend&) {
        const TestOutcome test = RunBuiltInTest(session, request);
        // No port, or a refused test, gives the failed status with nothing described, since there
        // are no item results to show.
        if (test.status == TestStatus::NoPort || test.status == TestStatus::Refused) return kExitFailed;
        DescribeTest(items, test, outcome);
        // A station passes a unit on this code alone: every requested item must have passed.
        return test.status == TestStatus::Passed ? kExitOk : kExitFailed;
    });
    return outcome;
}

Outcome RunReboot(const GlobalOptions& options)
{
    // The core call's result goes through ExitCodeOf, as the other device commands' results do.
    return {RunConnected(options, Operation::DataLink,
                         [](Session& session, CliFrontend&) { return ExitCodeOf(RebootDevice(session)); }),
            {},
            {}};
}

Outcome RunColdStart(const GlobalOptions& options)
{
    return {RunConnected(options, Operation::DataLink,
                         [](Session& session, CliFrontend&) { return ExitCodeOf(GpsColdStart(session)); }),
            {},
            {}};
}

Outcome RunNmea(const GlobalOptions& options, const SwitchOptions& state)
{
    // Only the exact text "on" selects kEnableNmea; any other value sends kDisableNmea.
    return {RunCommandOf(options, state.state == "on" ? kEnableNmea : kDisableNmea), {}, {}};
}

Outcome RunGps(const GlobalOptions& options, const SwitchOptions& state)
{
    // As with nmea, only "on" powers the GPS; every other value sends kGpsPowerOff.
    return {RunCommandOf(options, state.state == "on" ? kGpsPowerOn : kGpsPowerOff), {}, {}};
}

// Only turns the link debug flag on; this function has no off form.
Outcome RunLinkDebug(const GlobalOptions& options) { return {RunCommandOf(options, kLinkDebugFlagOn), {}, {}}; }

Outcome RunTrackErase(const GlobalOptions& options)
{
    return {RunConnected(options, Operation::DataLink,
                         [](Session& session, CliFrontend&) {
                             int erased = 0;
                             // Success needs every quarter to report Erased. One quarter with any
                             // other outcome leaves erased short of kTrackQuarterCount, and the
                             // exit is failed.
                             for (EraseOutcome outcome : EraseTrackMemory(session))
                                 erased += outcome == EraseOutcome::Erased;
                             return erased == kTrackQuarterCount ? kExitOk : kExitFailed;
                         }),
            {},
            {}};
}

Outcome RunTrackUpload(const GlobalOptions& options, const ImageOptions& image)
{
    // The image is checked before connecting: a wrong file costs no connection and asks nothing.
    std::vector<std::uint8_t> bytes;
    {
        // This frontend lives only inside the block, so it is gone before RunConnected starts.
        CliFrontend ui(options);
        // With no image named, FindTrackUploadImage("") picks the file. Any load that is not Ok
        // ends with failed before a connection is made.
        const std::string name = image.image.empty() ? FindTrackUploadImage("") : image.image;
        if (LoadTrackUploadImage(ui, name, bytes) != UploadResult::Ok) return {kExitFailed, {}, {}};
    }
    return {RunConnected(options, Operation::DataLink,
                         [&bytes](Session& session, CliFrontend&) {
                             // bytes is captured by reference and outlives the lambda, since
                             // RunConnected returns before this function does.
                             return WriteTrackImage(session, bytes) == UploadResult::Ok ? kExitOk : kExitFailed;
                         }),
            {},
            {}};
}

Outcome RunRaw(const GlobalOptions& options, const RawOptions& raw)
{
    std::string text;
    // Words are joined with single spaces, so "AB" and "CD" become "AB CD". The length limit
    // counts this joined text, spaces included.
    for (const std::string& word : raw.hexWords) text += (text.empty() ? "" : " ") + word;
    if (text.size() > kMaxRawCommandChars) {
        std::cerr << "Command too long: at most " << kMaxRawCommandChars << " characters, nothing sent!\n";
        return {kExitUsage, {}, {}};
    }
    // ParseHexCommand serves only as a check here; SendRawCommand receives the joined text, not
    // the parsed bytes.
    if (ParseHexCommand(text).empty()) {
        std::cerr << "No complete byte in: " << text << '\n';
        return {kExitUsage, {}, {}};
    }
    return {RunConnected(options, Operation::DataLink,
                         [&text](Session& session, CliFrontend& ui) {
                             // Trace output goes to stdout only while the raw command runs. It is
                             // switched off before the newline that closes the output.
                             ui.traceToStdout = true;
                             const RawResult result = SendRawCommand(session, text);
                             ui.traceToStdout = false;
                             std::cout << '\n' << std::flush;
                             return result == RawResult::Sent ? kExitOk : kExitFailed;
                         }),
            {},
            {}};
}

}  // namespace kr29::cli
