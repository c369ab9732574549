// SPDX-License-Identifier: GPL-3.0-or-later
// kr29's words: the global options and every command's, declared for CLI11
// in this one file. CLI11 comes as headers only and costs seconds in every
// file that includes it, so no other file of the command line does; the
// commands' files read only the structs parsing fills (cli_options.h).
#include <algorithm>
#include <iostream>
#include <map>

#include "cli/cli_declare.h"
#include "device/built_in_test.h"
#include "device/identity.h"
#include "transfer/block_download.h"
#include "transfer/track_upload.h"
#include "track/track_image.h"

namespace kr29::cli {
namespace {

// Accepts a rate only when its text equals the decimal text of a BaudTable entry, so the match is
// by string and not by number: "460800" can pass where "0460800" or "460800.0" cannot. The error
// names the rate and lists the accepted ones through BaudRatesText.
CLI::Validator BaudRateValidator()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // An empty string returned from a CLI11 validator means the value passed.
            for (long rate : BaudTable)
                if (value == std::to_string(rate)) return {};
            return value + " is not a baud rate of the device; use one of " + BaudRatesText();
        },
        "RATE");
}

// Checks each value given to the station's --selftest against the known test items by
// FindTestItem.
CLI::Validator TestItemValidator()
{
    return CLI::Validator(
        [](std::string& name) -> std::string {
            // A bare --selftest leaves an empty name behind: the usual items.
            if (name.empty() || FindTestItem(name) != nullptr) return {};
            // The message ends with every item's short name, so a mistyped item shows what could
            // have been meant.
            std::string error = "Unknown test item: " + name + "; items:";
            for (const TestItem& known : kTestItems) error += std::string(" ") + known.shortName;
            return error;
        },
        "ITEM");
}

// Checks a username as it will be written, that is after RemoveBlanks; the stored value itself is
// not changed here, so it still holds any blanks that were typed.
CLI::Validator UsernameValidator()
{
    return CLI::Validator(
        [](std::string& name) -> std::string {
            // Empty: no username to write.
            std::string message;
            // CheckUsernameText fills message when it rejects the text; that message becomes
            // CLI11's error.
            return name.empty() || CheckUsernameText(RemoveBlanks(name), message) ? std::string() : message;
        },
        "NAME");
}

// Gives sub its --json flag.
void AddJsonFlag(CLI::App* sub, GlobalOptions& options)
{
    // Every subcommand's --json writes the same GlobalOptions::json, so the output mode does not
    // depend on which subcommand was chosen.
    sub->add_flag("--json", options.json, "JSON lines on stdout: progress events, then one result object");
}

void DeclareConnectionCommands(CLI::App& app, CommandLine& line)
{
    auto* ports = app.add_subcommand("ports", "List each COMn with its device");
    AddJsonFlag(ports, line.global);

    auto* info = app.add_subcommand("info", "Connect, show firmware version and logger status, disconnect");
    // IsMember refuses any other word at parse time; without --op the field keeps its default from
    // InfoOptions.
    info->add_option("--op", line.info.op, "Operation: data-link or test")->check(CLI::IsMember({"data-link", "test"}));
    AddJsonFlag(info, line.global);

    // fw-mode takes no options and writes no field of line; only its name in global.command, set
    // after parsing, shows it was chosen.
    app.add_subcommand("fw-mode", "Restart the device into its firmware update mode");
}

void DeclareTrackCommands(CLI::App& app, CommandLine& line)
{
    ConvertOptions& convertArgs = line.convert;
    auto* convert = app.add_subcommand("convert", "Convert an SBP log into NMEA, PLT, GPX and KML");
    convert->add_option("FILE", convertArgs.file, "SBP log file")->required();
    convert->add_flag("--split", convertArgs.split, "Split the GPX and KML track at gaps of more than 2 hours");
    convert->add_flag("--open", convertArgs.open, "Open the KML file with the desktop's program for it");
    convert->add_option("--gpsbabel", convertArgs.gpsbabel, "GPSBabel program (default: gpsbabel from PATH)");
    // CheckedTransformer turns the typed word into the enum value, e.g. "builtin" into
    // GpxKmlWriter::Builtin, and refuses any word that is not a key here.
    const std::map<std::string, GpxKmlWriter> writers = {
        {"auto", GpxKmlWriter::Auto}, {"builtin", GpxKmlWriter::Builtin}, {"gpsbabel", GpxKmlWriter::Gpsbabel}};
    convert->add_option("--writer", convertArgs.writer,
                        "Who writes GPX and KML: auto (GPSBabel when found, else kr29), builtin (kr29), gpsbabel")
        ->transform(CLI::CheckedTransformer(writers));
    AddJsonFlag(convert, line.global);

    auto* report = app.add_subcommand(
        "report", "Write a track report: one HTML page with the track on a map, its profiles and statistics");
    report->add_option("FILE", line.report.file, "SBP log file")->required();
    report->add_option("-o,--output", line.report.output,
                       "HTML file to write (default: FILE's name with .html, in the current directory)");
    report->add_flag("--open", line.report.open, "Open the page with the desktop's program for it");
    report->add_option("--tiles", line.report.tiles,
                       "Draw the track on map tiles from this server (a URL with {z}, {x} and {y}); without it the "
                       "page asks no server for anything");
    report->add_option("--tz", line.report.tz,
                       "Times and days in this zone: an offset like +02:00 or a name like Europe/Berlin (default UTC)");
    // With extra args off each --photos takes one value and can be given again for more, so in
    // "report --photos DIR log.sbp" the log file still reaches the positional FILE.
    report->add_option("--photos", line.report.photos,
                       "A marker for each geotagged photo in this folder (or of these photos), linking to it")
        ->option_text("FOLDER")
        ->allow_extra_args(false);
    AddJsonFlag(report, line.global);

    auto* toRmc = app.add_subcommand(
        "track-to-rmc", "Convert a track memory image into TRK_0_RMC.TXT to TRK_3_RMC.TXT in the current directory");
    toRmc->add_option("IMAGE", line.trackToRmc.image,
                      std::string("Track memory image (default: ") + kTrackImageName +
                          " in the current directory, in any letter case)");
}

void DeclareGeotagCommand(CLI::App& app, CommandLine& line)
{
    GeotagCommandOptions& args = line.geotag;
    auto* geotag = app.add_subcommand("geotag", "Write the logs' positions into photos taken along the track");
    // A positional vector: every remaining positional word becomes a photo or folder.
    geotag->add_option("PHOTO_OR_FOLDER", args.photos, "Photos, or folders of them")->required();
    // Required and repeatable; each occurrence adds one entry to args.logs.
    geotag->add_option("--log", args.logs, "SBP log, or a folder of them (an archive); give it again for more")
        ->required()
        ->allow_extra_args(false);  // one file each time: the photos that follow are not logs
    geotag->add_option("--camera-zone", args.cameraZone,
                       "The camera's zone for photos without OffsetTimeOriginal: a name like Europe/Berlin or an "
                       "offset like +02:00 (default: this machine's zone)");
    // The option is kept so that --sync can exclude it: a clock photo and a fixed offset are two
    // ways of giving the same value.
    auto* offset = geotag->add_option(
        "--offset", args.offset, "The camera's clock minus the true time: seconds, or [-]H:MM:SS (default 0)");
    geotag->add_option("--sync", args.sync,
                       "PHOTO=HH:MM:SS: the offset from a photo of a clock that showed that true time")
        ->excludes(offset);
    // 86400 seconds is one day; a gap of 0 is refused.
    geotag->add_option("--max-gap", args.maxGap,
                       "Seconds between two fixes beyond which no position is made up between them (default 300)")
        ->check(CLI::Range(1L, 86400L));
    // Unlike --max-gap this allows 0, so a photo outside the span of fixes then takes no position
    // from the first or last fix.
    geotag->add_option("--max-ext", args.maxExt,
                       "Seconds before the first fix or after the last one in which a photo takes that fix's "
                       "position (default 60)")
        ->check(CLI::Range(0L, 86400L));
    geotag->add_flag("--dry-run", args.dryRun, "Show what would be written, write nothing");
    geotag->add_flag("--overwrite", args.overwrite, "Replace the position a photo has already");
    AddJsonFlag(geotag, line.global);
}

void DeclareDownload(CLI::App& app, CommandLine& line)
{
    DownloadOptions& args = line.download;
    auto* download = app.add_subcommand("download", "Download the log into an SBP file");
    download->add_option("-o,--output", args.file,
                         "SBP file (default: <serial>_<username>_<date>_<time>.sbp in the current directory)");
    // 0, the default, is outside this range and so cannot be typed; it stays the "whole log"
    // value.
    download->add_option("--first", args.firstPercent, "Only the first PERCENT of the points (1 to 100)")
        ->check(CLI::Range(1, 100));
    // Without --block-kb blockKb stays 0, which DownloadOptions marks as the size the device
    // starts with.
    download->add_option("--block-kb", args.blockKb, "Block size in KB (1 to 31; default 8)")
        ->check(CLI::Range(kMinPkSizeKb, kMaxPkSizeKb));
    AddJsonFlag(download, line.global);
    // Kept as a pointer because --by-day needs it.
    auto* archive = download->add_option(
        "--archive", args.archive, "Keep the log in DIR/<serial>/: read only what the device logged since the last run");
    auto* byDay = download->add_flag("--by-day", args.byDay,
                                     "With --archive: also write each day as DATE.NMEA, .plt, .gpx, .kml");
    // --tz needs --by-day, which in turn needs --archive, so "download --tz +02:00" alone is a
    // usage error, and so is "download --by-day" without --archive.
    download->add_option("--tz", args.tz,
                         "The days' zone: an offset (+02:00, -0530) or a zone name (Europe/Berlin); default UTC")
        ->needs(byDay);
    byDay->needs(archive);
    // These are looked up by name on this subcommand, so --output and --first must already have
    // been added, as they are above.
    archive->excludes("--output")->excludes("--first");
}

void DeclareLogDataCommands(CLI::App& app, CommandLine& line)
{
    DeclareDownload(app, line);
    app.add_subcommand("track-download", std::string("Download the 64 KB track memory into ") + kTrackImageFileName +
                                             " in the current directory");
    // The question is asked through the frontend's AskYesNo, which the global --yes answers.
    auto* clear = app.add_subcommand("clear", "Clear the device's log (asks first; --yes answers)");
    clear->add_flag("--quick", line.clear.quick, "Quick clear instead of the full clear");
    auto* setSerial = app.add_subcommand("set-serial", "Write the device's serial number (0 to 999999999)");
    // The number is stored as typed text in IdentityOptions; no range check is declared for it
    // here.
    setSerial->add_option("N", line.serial.value, "Serial number")->required();
    auto* setUsername = app.add_subcommand("set-username", "Write the device's username (1 to 15 characters)");
    setUsername->add_option("NAME", line.username.value, "Username; blanks are removed")->required();
}

void DeclareFirmwareCommands(CLI::App& app, CommandLine& line)
{
    auto* update = app.add_subcommand("update", "Program a firmware image (.bin, 1 to 131072 bytes) into the device");
    update->add_option("FILE", line.update.file, "The firmware image")->required();
    update->add_flag("--force", line.update.force, "Program an image without a KR29 firmware version label");
    AddJsonFlag(update, line.global);
}

void DeclareServiceCommands(CLI::App& app, CommandLine& line)
{
    // With no ITEM the vector stays empty, which the help text gives as the usual five items.
    auto* selftest = app.add_subcommand(
        "selftest", "Run the device's built-in test; exit 0 only when every requested item passed");
    selftest->add_option("ITEM", line.selftest.items,
                         "Test items by caption or short name (rtc sfm m-sensor g-sensor gyro battery gps-rmc ant "
                         "ant-bpm buzzer lcd vibrator keys); default: rtc sfm m-sensor g-sensor battery");
    AddJsonFlag(selftest, line.global);
    app.add_subcommand("reboot", "Reboot the device (the connection ends)");
    // add_option returns the option, so required and check below apply to STATE and not to the
    // subcommand.
    app.add_subcommand("nmea", "Route the GPS NMEA output to the virtual COM port, or stop that")
        ->add_option("STATE", line.nmea.state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    app.add_subcommand("gps", "Switch the GPS receiver's power")
        ->add_option("STATE", line.gps.state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    app.add_subcommand("cold-start", "Enable NMEA, then force a GPS cold start (the connection ends)");
    app.add_subcommand("link-debug", "Set the device's KRLink debug flag");
    app.add_subcommand("track-erase", "Erase the 64 KB track memory, quarter by quarter after a Yes");
    app.add_subcommand("track-upload", "Erase the track memory and write a 65536-byte image into it")
        ->add_option("IMAGE", line.trackUpload.image,
                     std::string("Track memory image (default: ") + kTrackUploadImageName +
                         " in the current directory, in any letter case)");
    // HEX is a vector, so each blank-separated byte is its own word.
    app.add_subcommand("raw", "Send hexadecimal bytes unframed and print the trace of what came back")
        ->add_option("HEX", line.raw.hexWords, "The bytes, e.g. A0 A2 01 00 01 01 00 B0 B3 (a whole KRLink frame)")
        ->required();
}

// The recipe's steps and where its serial numbers come from.
void DeclareRecipe(CLI::App* station, StationSetup& setup)
{
    // Set before the option below so that capture_default_str shows this name as the default in
    // the help, and so it stays in force when --counter is not given.
    setup.counterFile = "kr29-serial.next";
    auto* update =
        station->add_option("--update", setup.updateFile, "Program this firmware image (skipped where it runs already)");
    station->add_flag("--force", setup.forceUpdate, "With --update: program an image without a KR29 firmware version label")
        ->needs(update);
    // expected(0, -1) lets --selftest stand bare or take any number of items; the validator lets
    // the empty name of a bare flag through.
    station->add_option("--selftest", setup.testItems, "Run the built-in test on these items (default: the usual five)")
        ->expected(0, -1)
        ->check(TestItemValidator());
    // The function runs only when --serial-from is given, so serialFrom is written only then; it
    // captures setup by reference, so setup must outlive parsing, as the caller's CommandLine
    // does.
    auto* from = station->add_option_function<std::uint32_t>(
        "--serial-from", [&setup](const std::uint32_t& first) { setup.serialFrom = first; },
        "Write serial numbers from N on, counting in the counter file");
    // CLI11 checks the range on the text before the function stores the number.
    from->check(CLI::Range(0u, kMaxSerialNumber));
    station->add_option("--counter", setup.counterFile, "The counter file of --serial-from")->capture_default_str();
    // A CSV of serial numbers and --serial-from counting are two sources for the same numbers, so
    // at most one is allowed.
    station->add_option("--serials", setup.serialsFile,
                        "Serial numbers (and usernames) from a CSV file: KEY,SERIAL[,USERNAME], KEY a port (COM3) "
                        "or the device's present serial number")
        ->excludes(from);
    station->add_option("--username", setup.username, "Write this username (1 to 15 characters)")
        ->check(UsernameValidator());
    station->add_flag("--clear", setup.clear, "Clear the log");
}

void DeclareStationCommand(CLI::App& app, CommandLine& line)
{
    StationCommandOptions& options = line.station;
    auto* station = app.add_subcommand(
        "station", "Run a recipe on every KR29 plugged in, several at once, with a report row per device");
    DeclareRecipe(station, options.setup);
    // Required: each device's outcome is appended as a row to this file.
    station->add_option("--report", options.setup.reportFile, "Append a row per device to this file")->required();
    station->add_option("--report-format", options.reportFormat, "The report file's format: csv (default) or json lines")
        ->check(CLI::IsMember({"csv", "json"}));
    AddJsonFlag(station, line.global);
    station->add_flag("--once", options.once, "Only the ports present at start, then end");
    // Looked up by name among the options added in DeclareRecipe, which must come first; with the
    // excludes on --serials this allows at most one serial source of the three.
    station->add_option("--pool", options.setup.poolUrl,
                        "Serial numbers from the pool several stations share, a row per unit in it: a libpq "
                        "connection string or URI, without a password")
        ->excludes("--serials")
        ->excludes("--serial-from");
    station->add_option("--station", options.setup.stationName, "This station's name in the pool (default: the host name)");
    station->add_option("--match", options.setup.match,
                        "Take only ports whose name under /dev/serial/by-id fits this pattern (* and ?), or whose "
                        "USB ids are vvvv:pppp; without it a port is taken once its device answers as a KR29");
}

void DeclareDoctorCommand(CLI::App& app, CommandLine& line)
{
    auto* doctor = app.add_subcommand("doctor", "Explain why the device cannot be reached, and what to do");
    AddJsonFlag(doctor, line.global);
}

void DeclarePoolCommands(CLI::App& app, CommandLine& line)
{
    auto* pool = app.add_subcommand("pool", "The serial number pool several stations share (PostgreSQL)");
    // A bare "pool" is a usage error; exactly one of init, report and upgrade is required.
    pool->require_subcommand(1);
    const char* urlHelp = "The database: a libpq connection string or URI, without a password";
    PoolOptions& options = line.pool;

    auto* init = pool->add_subcommand("init", "Make the pool's tables; its numbers start at --first");
    init->add_option("URL", options.url, urlHelp)->required();
    init->add_option("--first", options.first, "The first serial number to hand out")->required();
    // The callback records which pool subcommand ran; all three write the same PoolOptions, so
    // action is what tells them apart, and it stays empty until one of them parses completely.
    init->parse_complete_callback([&options] { options.action = "init"; });

    auto* report = pool->add_subcommand("report", "Every unit in the pool: its last result, which station");
    report->add_option("URL", options.url, urlHelp)->required();
    report->add_option("--since", options.since, "Only units whose last run started then or later (2026-12-17T08:00:00Z)");
    auto* csvFlag = report->add_flag("--csv", options.csv, "As CSV with a header row");
    // pool report's own --json sets the same global field as the other --json flags, and cannot be
    // combined with --csv.
    report->add_flag("--json", line.global.json, "JSON lines: one per unit, then the result")->excludes(csvFlag);
    report->parse_complete_callback([&options] { options.action = "report"; });

    auto* upgrade = pool->add_subcommand("upgrade", "Bring the pool's schema to this program's version (as its owner)");
    upgrade->add_option("URL", options.url, urlHelp)->required();
    upgrade->parse_complete_callback([&options] { options.action = "upgrade"; });
}

// Wrong usage. A script that asked for JSON gets its result line too.
int UsageError(CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& words,
               GlobalOptions& options)
{
    // app.exit prints help, the version or the error, and returns 0 only for --help and --version,
    // which are then no failure.
    if (app.exit(error) == 0) return kExitOk;  // --help, --version
    // The parse stopped before --json could be stored, so the raw words are searched instead; e.g.
    // "download --json --first 0" fails the range check yet still gets its JSON result line.
    options.json = std::find(words.begin(), words.end(), "--json") != words.end();
    // The subcommands CLI11 had reached when it failed; the list is empty when the failure came
    // before any subcommand, and the result then names no command.
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    options.command = chosen.empty() ? std::string() : chosen.front()->get_name();
    PrintOutcome(options, {kExitUsage, {}, {}});
    return kExitUsage;
}

}  // namespace

void DefineCommandLine(CLI::App& app, CommandLine& line)
{
    GlobalOptions& global = line.global;
    app.set_version_flag("--version", "kr29 " KR29_VERSION);
    // require_subcommand(1) asks for exactly one subcommand, so after a successful parse
    // get_subcommands() has at least one entry.
    app.require_subcommand(1);
    app.add_option("--port", global.port, "COMn or a device path");
    app.add_option("--baud", global.baud, "Baud rate: " + BaudRatesText())->check(BaudRateValidator());
    app.add_flag("--yes", global.yes, "Answer every question Yes");
    app.add_flag("--quiet", global.quiet, "No progress lines");
    // Without --record the path comes from the KR29_RECORD environment variable, when that is set.
    app.add_option("--record", global.recordPath, "Write everything on the serial line to FILE (JSON lines)")
        ->option_text("FILE")
        ->envname("KR29_RECORD");
    app.add_flag("--record-anonymous", global.recordAnonymous,
                 "Mask serial number and user name in the recorded answers");

    // Subcommands appear in the help in this order.
    DeclareConnectionCommands(app, line);
    DeclareTrackCommands(app, line);
    DeclareGeotagCommand(app, line);
    DeclareLogDataCommands(app, line);
    DeclareFirmwareCommands(app, line);
    DeclareServiceCommands(app, line);
    DeclareStationCommand(app, line);
    DeclareDoctorCommand(app, line);
    DeclarePoolCommands(app, line);
}

std::optional<int> ParseCommandLine(std::vector<std::string>& words, CommandLine& line)
{
    // CLI11 reads char* arguments.
    std::vector<char*> pointers;
    // The pointers point into the strings of words, so words must not change until parse returns;
    // CLI11 takes the first word as the program's name, not as a command.
    for (std::string& word : words) pointers.push_back(word.data());
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    DefineCommandLine(app, line);
    try {
        // Parsing only fills line through the bindings made by DefineCommandLine; no command runs
        // here.
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        return UsageError(app, e, words, line.global);
    }
    // front() is safe here: require_subcommand(1) would have made parse throw without a
    // subcommand.
    line.global.command = app.get_subcommands().front()->get_name();
    // nullopt tells the caller to run the command; a value is the exit code to end with.
    return std::nullopt;
}

}  // namespace kr29::cli
