// kr29 selftest, reboot, nmea, gps, cold-start, link-debug, track-erase,
// track-upload and raw: the service functions of the Test page and Panel2.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "device/built_in_test.h"
#include "device/device_commands.h"
#include "device/raw_console.h"
#include "transfer/track_upload.h"

namespace kr29::cli {

namespace {

int ExitCodeOf(CommandResult result) { return result == CommandResult::Acknowledged ? kExitOk : kExitFailed; }

// Items by caption or short name; none given: the items ticked at start.
bool SelectTestItems(const std::vector<std::string>& names, std::vector<const TestItem*>& items)
{
    items.clear();
    if (names.empty()) {
        for (const TestItem& item : kTestItems) {
            if (item.tickedAtStart) items.push_back(&item);
        }
        return true;
    }
    for (const std::string& name : names) {
        const TestItem* item = FindTestItem(name);
        if (item == nullptr) {
            std::cerr << "Unknown test item: " << name << "\nItems:";
            for (const TestItem& known : kTestItems) std::cerr << ' ' << known.shortName;
            std::cerr << '\n';
            return false;
        }
        bool already = false;
        for (const TestItem* chosen : items) already = already || chosen == item;
        if (!already) items.push_back(item);
    }
    return true;
}

int RunSelfTest(Context& context, const std::vector<const TestItem*>& items)
{
    std::uint32_t request = 0;
    for (const TestItem* item : items) request |= TestItemBit(item->tag);
    return RunConnected(context, Operation::Test, [&](Session& session, CliFrontend&) {
        const TestOutcome outcome = RunBuiltInTest(session, request);
        if (outcome.status == TestStatus::NoPort || outcome.status == TestStatus::Refused) return kExitFailed;
        if (context.options.json) {
            JsonArray list;
            for (const TestItem* item : items) {
                list.Append(JsonObject()
                                .Add("item", item->caption)
                                .Add("name", item->shortName)
                                .Add("passed", outcome.ItemPassed(item->tag))
                                .Text());
            }
            context.result.AddJson("items", list.Text()).Add("resultCame", outcome.resultCame());
            if (outcome.batteryAnswered)
                context.result.Add("battery", static_cast<long long>(outcome.battery));
            else
                context.result.AddNull("battery");
        } else {
            for (const TestItem* item : items) {
                std::printf("%-16s %s\n", item->caption, outcome.ItemPassed(item->tag) ? "PASS" : "FAIL");
            }
            if (!outcome.resultCame())
                std::printf("Battery value: not read (the test gave no result)\n");
            else if (!outcome.batteryAnswered)
                std::printf("Battery value: no answer from the device\n");
            else
                std::printf("Battery value: %u\n", static_cast<unsigned>(outcome.battery));
            std::fflush(stdout);
        }
        // A station passes a unit on this code alone: every requested item must have passed.
        return outcome.status == TestStatus::Passed ? kExitOk : kExitFailed;
    });
}

// Runs one of the plain commands on a Data Link connection.
void AddPlainCommand(CLI::App& app, Context& context, const char* name, const char* description,
                     const DeviceCommand& command)
{
    auto* sub = app.add_subcommand(name, description);
    sub->callback([&context, &command] {
        context.exitCode = RunConnected(context, Operation::DataLink, [&command](Session& session, CliFrontend&) {
            return ExitCodeOf(RunDeviceCommand(session, command));
        });
    });
}

// on or off picks one of two commands.
void AddSwitchCommand(CLI::App& app, Context& context, const char* name, const char* description,
                      const DeviceCommand& on, const DeviceCommand& off)
{
    auto state = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(name, description);
    sub->add_option("STATE", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    sub->callback([&context, &on, &off, state] {
        const DeviceCommand& command = *state == "on" ? on : off;
        context.exitCode = RunConnected(context, Operation::DataLink, [&command](Session& session, CliFrontend&) {
            return ExitCodeOf(RunDeviceCommand(session, command));
        });
    });
}

}  // namespace

void RegisterServiceCommands(CLI::App& app, Context& context)
{
    auto itemNames = std::make_shared<std::vector<std::string>>();
    auto* selftest = app.add_subcommand(
        "selftest", "Run the device's built-in test; exit 0 only when every requested item passed");
    selftest->add_option("ITEM", *itemNames,
                         "Test items by caption or short name (rtc sfm m-sensor g-sensor gyro battery gps-rmc ant "
                         "ant-bpm buzzer lcd vibrator keys); default: rtc sfm m-sensor g-sensor battery");
    AddJsonFlag(selftest, context);
    selftest->callback([&context, itemNames] {
        std::vector<const TestItem*> items;
        if (!SelectTestItems(*itemNames, items)) {
            context.exitCode = kExitUsage;
            return;
        }
        context.exitCode = RunSelfTest(context, items);
    });

    auto* reboot = app.add_subcommand("reboot", "Reboot the device (the connection ends)");
    reboot->callback([&context] {
        context.exitCode = RunConnected(context, Operation::DataLink, [](Session& session, CliFrontend&) {
            return ExitCodeOf(RebootDevice(session));
        });
    });

    AddSwitchCommand(app, context, "nmea", "Route the GPS NMEA output to the virtual COM port, or stop that",
                     kEnableNmea, kDisableNmea);
    AddSwitchCommand(app, context, "gps", "Switch the GPS receiver's power", kGpsPowerOn, kGpsPowerOff);

    auto* coldStart = app.add_subcommand("cold-start", "Enable NMEA, then force a GPS cold start (the connection ends)");
    coldStart->callback([&context] {
        context.exitCode = RunConnected(context, Operation::DataLink, [](Session& session, CliFrontend&) {
            return ExitCodeOf(GpsColdStart(session));
        });
    });

    AddPlainCommand(app, context, "link-debug", "Set the device's KRLink debug flag", kLinkDebugFlagOn);

    auto* erase = app.add_subcommand("track-erase", "Erase the 64 KB track memory, quarter by quarter after a Yes");
    erase->callback([&context] {
        context.exitCode = RunConnected(context, Operation::DataLink, [](Session& session, CliFrontend&) {
            int erased = 0;
            for (EraseOutcome outcome : EraseTrackMemory(session)) erased += outcome == EraseOutcome::Erased;
            return erased == kTrackQuarterCount ? kExitOk : kExitFailed;
        });
    });

    auto image = std::make_shared<std::string>();
    auto* upload = app.add_subcommand("track-upload", "Erase the track memory and write a 65536-byte image into it");
    upload->add_option("IMAGE", *image,
                       std::string("Track memory image (default: ") + kTrackUploadImageName +
                           " in the current directory, in any letter case)");
    upload->callback([&context, image] {
        // The image is checked before connecting: a wrong file costs no connection and asks nothing.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        {
            CliFrontend ui(context.options);
            const std::string name = image->empty() ? FindTrackUploadImage("") : *image;
            if (LoadTrackUploadImage(ui, name, *bytes) != UploadResult::Ok) {
                context.exitCode = kExitFailed;
                return;
            }
        }
        context.exitCode = RunConnected(context, Operation::DataLink, [bytes](Session& session, CliFrontend&) {
            return WriteTrackImage(session, *bytes) == UploadResult::Ok ? kExitOk : kExitFailed;
        });
    });

    auto hexWords = std::make_shared<std::vector<std::string>>();
    auto* raw = app.add_subcommand("raw", "Send hexadecimal bytes unframed and print the trace of what came back");
    raw->add_option("HEX", *hexWords, "The bytes, e.g. A0 A2 01 00 01 01 00 B0 B3 (a whole KRLink frame)")
        ->required();
    raw->callback([&context, hexWords] {
        std::string text;
        for (const std::string& word : *hexWords) text += (text.empty() ? "" : " ") + word;
        if (text.size() > kMaxRawCommandChars) {
            std::cerr << "Command too long: at most " << kMaxRawCommandChars << " characters, nothing sent!\n";
            context.exitCode = kExitUsage;
            return;
        }
        if (ParseHexCommand(text).empty()) {
            std::cerr << "No complete byte in: " << text << '\n';
            context.exitCode = kExitUsage;
            return;
        }
        context.exitCode = RunConnected(context, Operation::DataLink, [&text](Session& session, CliFrontend& ui) {
            ui.traceToStdout = true;
            const RawResult result = SendRawCommand(session, text);
            ui.traceToStdout = false;
            std::cout << '\n' << std::flush;
            return result == RawResult::Sent ? kExitOk : kExitFailed;
        });
    });
}

}  // namespace kr29::cli
