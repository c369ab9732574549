// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator_options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace kr29 {
namespace {

// Option values that are text (paths, user name, firmware version, trace file) are rejected above
// this length; 256 characters or more fail the parse.
constexpr std::size_t kMaxTextLength = 255;  // keeps every answer well inside one frame
// The upper bound of every millisecond option (--bit-ms, --clear-ms, --restart-ms, --delay-ms,
// --late-ms and the boot loader waits): 3600000 ms, one hour.
constexpr std::int64_t kMaxMs = 3600000;

// Parses a whole word as a signed integer within [min, max]. A leading 0x or 0X switches to base
// 16, so "0x1F" gives 31 and "31" gives 31. Signs, spaces and trailing characters are not skipped;
// any of them, an empty word or a value out of range leaves out untouched and returns false.
bool ParseInteger(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out)
{
    int base = 10;
    // The size check of more than 2 keeps a bare "0x" out of the hex branch; from_chars then stops
    // at the 'x' and the word is rejected.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check makes "12abc" fail instead of yielding 12; the range check happens in 64 bits,
    // before any narrowing by the caller.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Accepts only a decimal number from 0 to 1 inclusive, such as "0.25" or "1".
bool ParseProbability(std::string_view text, double& out)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as a negated in-range test so that a NaN, for which both comparisons are false, is
    // rejected as well.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) {
        return false;
    }
    out = value;
    return true;
}

// Text options may be empty here. The options that need a name (directories, files) check for
// emptiness themselves, so --username "" clears the user name while --port-dir "" is an error.
bool ParseText(std::string_view text, std::string& out)
{
    if (text.size() > kMaxTextLength || text.find('\0') != std::string_view::npos) return false;
    out = std::string(text);
    return true;
}

// Range-checks in 64 bits and only then narrows to T. Each caller therefore passes bounds that fit
// its field, for example 0 to 65535 for the 16-bit battery.
template <typename T>
bool ParseNumber(std::string_view text, std::int64_t min, std::int64_t max, T& out)
{
    std::int64_t value = 0;
    if (!ParseInteger(text, min, max, value)) return false;
    out = static_cast<T>(value);
    return true;
}

// kU32Max / 32 is 134217727, the bound of --points and --add-points, so a point count times 32
// still fits in 32 bits.
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Overwrites serial, username and fullLog together. Options apply left to right, so "--serial 7
// --profile bare" ends with serial 0, while "--profile bare --serial 7" ends with 7.
bool ParseProfile(std::string_view text, EmulatorOptions& o)
{
    if (text == "usual") {
        ApplyUnitProfile(UsualUnit(), o);
        return true;
    }
    if (text == "bare") {
        ApplyUnitProfile(BareUnit(), o);
        return true;
    }
    // Any name other than usual or bare is a bad value.
    return false;
}

// One row per option; adding an option is adding a row. arg is null for a flag.
struct OptionRow {
    // Matched exactly against the word, or against the part before '=' in --name=value.
    const char* name;
    // The placeholder shown in --help and in the "needs" error; null marks a flag, and a flag
    // given with =value is an error.
    const char* arg;
    const char* help;
    // Stores the parsed value into the options and reports whether it was valid. A flag's setter
    // gets an empty value and ignores it.
    bool (*set)(EmulatorOptions& o, std::string_view value);
};

// The order of the rows is the order of the --help listing. Flag setters written as "return o.x =
// true" return the assigned true, which counts as success.
const OptionRow kOptions[] = {
    {"--port-dir", "DIR", "port directory for the COMn link (default $KR29_PORT_DIR, else ~/.config/kr29/ports)",
     [](EmulatorOptions& o, std::string_view v) { return !v.empty() && ParseText(v, o.portDir); }},
    {"--com", "N", "COMn number to take in the port directory (default: lowest free from 3)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 1, 255, o.com); }},
    {"--state-dir", "DIR", "keep log.sbp, track.bin, firmware.bin there; files present win over --points/--log",
     [](EmulatorOptions& o, std::string_view v) { return !v.empty() && ParseText(v, o.stateDir); }},
    {"--points", "N", "log content: N generated points (default 1000)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kU32Max / 32, o.points); }},
    {"--log", "FILE", "log content: the bytes of an SBP file",
     [](EmulatorOptions& o, std::string_view v) { return !v.empty() && ParseText(v, o.logFile); }},
    {"--clear-log", nullptr, "at start, empty the log (also a kept log.sbp), as a log clear does",
     [](EmulatorOptions& o, std::string_view) { return o.clearLog = true; }},
    {"--rewrite-log", nullptr,
     "at start, replace the log by as many generated points taken further along the ride: "
     "the same length, other bytes",
     [](EmulatorOptions& o, std::string_view) { return o.rewriteLog = true; }},
    {"--add-points", "N",
     "at start, after --clear-log and --rewrite-log, append N generated points "
     "(the end of a generated log of N more points: they continue a generated log)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kU32Max / 32, o.addPoints); }},
    {"--capacity", "BYTES", "log capacity reported in the status (default 2097152)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kU32Max, o.capacity); }},
    {"--profile", "UNIT",
     "the unit's identity and log fill: usual (serial 12345, user name Anna, the log as --points makes it) or "
     "bare (serial 0, no user name, the log memory full); default usual, or $KR29_SIM_PROFILE",
     [](EmulatorOptions& o, std::string_view v) { return ParseProfile(v, o); }},
    {"--full-log", nullptr, "the status reports the log memory full: the capacity is the log's length",
     [](EmulatorOptions& o, std::string_view) { return o.fullLog = true; }},
    {"--serial", "N", "serial number (default 12345)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kU32Max, o.serial); }},
    {"--username", "NAME", "username (default Anna)",
     [](EmulatorOptions& o, std::string_view v) { return ParseText(v, o.username); }},
    {"--version", "TEXT",
     "firmware version (default V1.0G0907A; a label in a kept firmware.bin wins); "
     "--version alone at the end prints kr29-sim's own version",
     [](EmulatorOptions& o, std::string_view v) { return ParseText(v, o.version); }},
    {"--battery", "N", "battery value of the built-in test (default 300)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, 65535, o.battery); }},
    {"--bit-result", "MASK", "built-in test result mask (default: every requested bit)",
     [](EmulatorOptions& o, std::string_view v) {
         // A local variable is needed because bitResult is an optional and ParseNumber writes
         // through a plain reference. Storing a value, even 0, replaces the default "every
         // requested bit passes".
         std::uint32_t mask = 0;
         if (!ParseNumber(v, 0, kU32Max, mask)) return false;
         o.bitResult = mask;
         return true;
     }},
    {"--bit-ms", "MS", "time until the built-in test completes (default 1500)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.bitMs); }},
    {"--nmea", nullptr, "send NMEA sentences at 1 Hz from the start, as after Enable NMEA (0x15)",
     [](EmulatorOptions& o, std::string_view) { return o.nmea = true; }},
    {"--debug-text", nullptr, "set the KRLink debug flag from the start: a debug text line at 1 Hz, as after 0x1B",
     [](EmulatorOptions& o, std::string_view) { return o.debugText = true; }},
    {"--clear-ms", "MS", "time until a log clear completes (default 2000)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.clearMs); }},
    {"--restart-ms", "MS", "time the port is gone after a restart (default 3000)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.restartMs); }},
    {"--bootloader", nullptr, "start in the boot loader",
     [](EmulatorOptions& o, std::string_view) { return o.bootloader = true; }},
    {"--eot-nak", nullptr, "boot loader answers the first EOT with NAK (the default)",
     [](EmulatorOptions& o, std::string_view) { return o.eotNak = true; }},
    {"--eot-ack", nullptr, "boot loader answers the first EOT with ACK",
     [](EmulatorOptions& o, std::string_view) {
         // The assignment yields false, so success is returned explicitly. --eot-nak and --eot-ack
         // share one field, and whichever comes last wins.
         o.eotNak = false;
         return true;
     }},
    {"--block0-ack-ms", "MS", "boot loader acknowledges block 0 only after MS (it erases flash; default 0)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.block0AckMs); }},
    {"--block-ack-ms", "MS", "boot loader acknowledges each data block only after MS (it programs it; default 0)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.blockAckMs); }},
    {"--keep-old-firmware", nullptr,
     "boot loader takes a whole image and acknowledges it, but keeps the old one: the device comes back with "
     "its old version",
     [](EmulatorOptions& o, std::string_view) { return o.keepOldFirmware = true; }},
    {"--refuse-image", nullptr,
     "boot loader takes a whole image and acknowledges it, but finds it no good: told to run it, it starts "
     "itself again and stays",
     [](EmulatorOptions& o, std::string_view) { return o.refuseImage = true; }},
    {"--line-rate", "BPS", "pace the line both ways to BPS bytes per second (default unpaced)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 1, 100000000, o.lineRate); }},
    {"--drop", "P", "drop a whole answer with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.drop); }},
    {"--corrupt", "P", "flip each byte sent with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.corrupt); }},
    {"--corrupt-rx", "P", "flip each byte received with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.corruptRx); }},
    {"--stray", "P", "add a few stray bytes before an answer with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.stray); }},
    {"--stray-start", "P", "put a stray 0xA0 right in front of an answer frame with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.strayStart); }},
    {"--trailer-gap", "P", "put a few bytes between an answer frame's checksum and 0xB0 with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.trailerGap); }},
    {"--broken-end", "P", "end an answer frame with B0 55 B3 instead of B0 B3 with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.brokenEnd); }},
    {"--cut-length", "P", "give an answer frame a length 8 less than its payload with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.cutLength); }},
    {"--delay-ms", "MS", "answer every request only after MS",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.delayMs); }},
    {"--late", "P", "with probability P answer after the host's wait has run out",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.late); }},
    {"--late-ms", "MS", "how much later a late answer comes (default 3000)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kMaxMs, o.lateMs); }},
    {"--wrong-length", "P", "answer a block read with a wrong length with probability P",
     [](EmulatorOptions& o, std::string_view v) { return ParseProbability(v, o.wrongLength); }},
    {"--vanish-after", "BYTES", "the port disappears for good after sending that many bytes",
     [](EmulatorOptions& o, std::string_view v) {
         // The lower bound is 0, so the default -1 ("never") cannot be given back on the command
         // line.
         return ParseNumber(v, 0, std::numeric_limits<std::int64_t>::max(), o.vanishAfter);
     }},
    {"--seed", "N", "seed of every random choice (default 1)",
     [](EmulatorOptions& o, std::string_view v) { return ParseNumber(v, 0, kU32Max, o.seed); }},
    {"--ignore", "ID", "leave requests with this message id unanswered (repeatable; 0x.. or decimal)",
     [](EmulatorOptions& o, std::string_view v) {
         std::int64_t id = 0;
         // Hex ids get a digit loop of their own, because ParseInteger's 64-bit parse would accept
         // hex words of any length before the range check.
         const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
         if (hex) {
             id = 0;
             for (char c : v.substr(2)) {
                 const int d = (c >= '0' && c <= '9') ? c - '0'
                             : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                             : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                 // Stops as soon as the value passes 0xFF, before another multiplication by 16. A
                 // long hex word therefore cannot overflow, while leading zeros, as in "0x00FF",
                 // are still accepted.
                 if (d < 0 || id > 0xFF) return false;
                 id = id * 16 + d;
             }
         } else if (!ParseInteger(v, 0, 255, id)) {
             return false;
         }
         // Also rejects a last digit that takes the value past 255, as in "0x100": 0x10 passes the
         // check in the loop, and the final digit gives 256.
         if (id < 0 || id > 255) return false;
         // Each --ignore appends; giving the same id twice stores it twice, which does not change
         // the lookup.
         o.ignore.push_back(static_cast<std::uint8_t>(id));
         return true;
     }},
    {"--verbose", nullptr, "report every frame in and out on stderr",
     [](EmulatorOptions& o, std::string_view) { return o.verbose = true; }},
    {"--replay", "FILE", "play the device's side of a trace (kr29 --record); exit 1 on the first request that differs",
     [](EmulatorOptions& o, std::string_view v) { return !v.empty() && ParseText(v, o.replayFile); }},
    {"--fast", nullptr, "with --replay: answer at once instead of after the recorded pauses",
     [](EmulatorOptions& o, std::string_view) { return o.replayFast = true; }},
    {"--lenient", nullptr, "with --replay: answer a request the host repeats as it was answered before",
     [](EmulatorOptions& o, std::string_view) { return o.replayLenient = true; }},
};

// Linear search over the table for an exact name. Abbreviations and single-dash forms other than
// -h are unknown options.
const OptionRow* FindOption(std::string_view name)
{
    for (const OptionRow& row : kOptions) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

}  // namespace

UnitProfile UsualUnit()
{
    // The member defaults of UnitProfile: serial 12345, user name "Anna", log not reported full.
    return UnitProfile{};
}

UnitProfile BareUnit()
{
    // Serial 0, empty user name, log memory reported full.
    return UnitProfile{0, "", true};
}

UnitProfile DefaultUnitProfile()
{
    // Only the exact value "bare" selects the bare unit; an unset, misspelt or other value gives
    // the usual one. The EmulatorOptions defaults call this, so each default-constructed options
    // object reads the environment.
    const char* name = std::getenv("KR29_SIM_PROFILE");
    if (name != nullptr && std::string_view(name) == "bare") return BareUnit();
    return UsualUnit();
}

void ApplyUnitProfile(const UnitProfile& profile, EmulatorOptions& options)
{
    // Only the identity and the full-log flag are touched; points, capacity and the other options
    // keep their values.
    options.serial = profile.serial;
    options.username = profile.username;
    options.fullLog = profile.fullLog;
}

EmulatorOptions OptionsOfUnit(const UnitProfile& profile)
{
    EmulatorOptions options;
    ApplyUnitProfile(profile, options);
    return options;
}

ParseOutcome ParseEmulatorOptions(const std::vector<std::string>& args, EmulatorOptions& options, std::string& error)
{
    // Tracks an explicit --points, because the field's default of 1000 cannot tell a given value
    // from none.
    bool pointsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view word = args[i];
        // Returns as soon as --help or -h is reached. An error in an earlier word is reported
        // instead, and a later one is never looked at.
        if (word == "--help" || word == "-h") return ParseOutcome::Help;
        // --version sets the device's firmware version; with nothing after it,
        // it asks for the emulator's own.
        if (word == "--version" && i + 1 == args.size()) return ParseOutcome::Version;

        std::string_view name = word;
        std::optional<std::string_view> inlineValue;
        // Only words starting with "--" are split at the first '=', so "--username=a=b" sets the
        // name "a=b", and "--username=" gives an empty value.
        if (const auto eq = word.find('='); word.starts_with("--") && eq != std::string_view::npos) {
            name = word.substr(0, eq);
            inlineValue = word.substr(eq + 1);
        }
        const OptionRow* row = FindOption(name);
        if (row == nullptr) {
            error = "unknown option " + std::string(word);
            return ParseOutcome::Error;
        }
        std::string_view value;
        // A flag never consumes the next word, so "--nmea 5" reports 5 as an unknown option.
        if (row->arg == nullptr) {
            if (inlineValue) {
                error = std::string(name) + " takes no value";
                return ParseOutcome::Error;
            }
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next word is taken as the value even if it looks like an option, so "--username
            // --verbose" sets the user name "--verbose".
            value = args[++i];
        } else {
            error = std::string(name) + " needs " + row->arg;
            return ParseOutcome::Error;
        }
        // A setter may have changed options before failing (--profile sets three fields at once).
        // The caller should not use options after an Error.
        if (!row->set(options, value)) {
            error = "bad value for " + std::string(name) + ": " + std::string(value);
            return ParseOutcome::Error;
        }
        if (name == "--points") pointsGiven = true;
    }
    // Checked after the loop, so the two options conflict in either order; --log together with
    // --add-points or --profile is still allowed.
    if (pointsGiven && !options.logFile.empty()) {
        error = "--points and --log exclude each other";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

ParseOutcome ParseEmulatorOptions(int argc, const char* const* argv, EmulatorOptions& options, std::string& error)
{
    std::vector<std::string> args;
    // argv[0], the program name, is skipped.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return ParseEmulatorOptions(args, options, error);
}

std::string EmulatorUsage()
{
    std::string text =
        "Usage: kr29-sim [OPTIONS]\n"
        "A KR29 on a pseudo-terminal. Prints \"COMn <device path>\" as its first line\n"
        "and runs until SIGINT or SIGTERM.\n\nOptions:\n";
    for (const OptionRow& row : kOptions) {
        std::string left = std::string("  ") + row.name;
        if (row.arg != nullptr) left += std::string(" ") + row.arg;
        // Pads the option and its argument to 26 columns so the help texts line up; a longer left
        // part gets two spaces instead.
        if (left.size() < 26)
            left.resize(26, ' ');
        else
            left += "  ";
        text += left + row.help + "\n";
    }
    // --help has no row, so its line is written by hand, padded to the same 26 columns.
    text += "  --help                  this text\n";
    return text;
}

}  // namespace kr29
