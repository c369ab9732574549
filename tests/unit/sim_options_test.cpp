// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "emulator_options.h"
#include "support/scoped_env.h"

namespace kr29 {
namespace {

TEST(SimOptions, ReadsEveryOptionIntoItsField)
{
    // Every option appears: each one with a value, in the separate form and in the --name=value
    // form (--bit-ms=10), plus every flag. --serial and --bit-result are given in hex.
    const std::vector<std::string> args = {"--com",
                                           "12",
                                           "--state-dir",
                                           "/tmp/s",
                                           "--points",
                                           "77",
                                           "--capacity",
                                           "4096",
                                           "--serial",
                                           "0x10",
                                           "--username",
                                           "Li Wei",
                                           "--version",
                                           "V9.9B9999Z",
                                           "--battery",
                                           "4100",
                                           "--bit-result",
                                           "0x0400002B",
                                           "--bit-ms=10",
                                           "--clear-ms",
                                           "20",
                                           "--restart-ms",
                                           "30",
                                           "--bootloader",
                                           "--eot-ack",
                                           "--nmea",
                                           "--debug-text",
                                           "--block0-ack-ms",
                                           "11",
                                           "--block-ack-ms",
                                           "12",
                                           "--line-rate",
                                           "11520",
                                           "--drop",
                                           "0.25",
                                           "--corrupt",
                                           "0.5",
                                           "--corrupt-rx",
                                           "1",
                                           "--stray",
                                           "0",
                                           "--stray-start",
                                           "0.125",
                                           "--trailer-gap",
                                           "0.25",
                                           "--broken-end",
                                           "0.375",
                                           "--cut-length",
                                           "0.625",
                                           "--delay-ms",
                                           "40",
                                           "--late",
                                           "0.1",
                                           "--late-ms",
                                           "5000",
                                           "--wrong-length",
                                           "0.75",
                                           "--vanish-after",
                                           "123456",
                                           "--seed",
                                           "99",
                                           "--port-dir",
                                           "/tmp/p",
                                           "--verbose",
                                           "--replay",
                                           "/tmp/t.jsonl",
                                           "--fast",
                                           "--lenient"};
    EmulatorOptions o;
    std::string error;
    // Run means the options were valid and neither --help nor the emulator's own --version was
    // asked for.
    ASSERT_EQ(ParseEmulatorOptions(args, o, error), ParseOutcome::Run) << error;
    EXPECT_EQ(o.com, 12);
    EXPECT_EQ(o.stateDir, "/tmp/s");
    EXPECT_EQ(o.points, 77u);
    EXPECT_EQ(o.capacity, 4096u);
    // 0x10 is read as hex, giving 16.
    EXPECT_EQ(o.serial, 16u);
    EXPECT_EQ(o.username, "Li Wei");
    EXPECT_EQ(o.version, "V9.9B9999Z");
    EXPECT_EQ(o.battery, 4100);
    EXPECT_EQ(o.bitResult, 0x0400002Bu);
    EXPECT_EQ(o.bitMs, 10);
    EXPECT_EQ(o.clearMs, 20);
    EXPECT_EQ(o.restartMs, 30);
    EXPECT_TRUE(o.bootloader);
    // --eot-ack clears eotNak, which is set by default.
    EXPECT_FALSE(o.eotNak);
    EXPECT_TRUE(o.nmea);
    EXPECT_TRUE(o.debugText);
    EXPECT_EQ(o.block0AckMs, 11);
    EXPECT_EQ(o.blockAckMs, 12);
    EXPECT_EQ(o.lineRate, 11520u);
    EXPECT_EQ(o.drop, 0.25);
    EXPECT_EQ(o.corrupt, 0.5);
    // Probabilities accept 0 and 1 themselves; only values outside that range are refused.
    EXPECT_EQ(o.corruptRx, 1.0);
    EXPECT_EQ(o.stray, 0.0);
    EXPECT_EQ(o.strayStart, 0.125);
    EXPECT_EQ(o.trailerGap, 0.25);
    EXPECT_EQ(o.brokenEnd, 0.375);
    EXPECT_EQ(o.cutLength, 0.625);
    EXPECT_EQ(o.delayMs, 40);
    EXPECT_EQ(o.late, 0.1);
    EXPECT_EQ(o.lateMs, 5000);
    EXPECT_EQ(o.wrongLength, 0.75);
    EXPECT_EQ(o.vanishAfter, 123456);
    EXPECT_EQ(o.seed, 99u);
    EXPECT_EQ(o.portDir, "/tmp/p");
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.replayFile, "/tmp/t.jsonl");
    EXPECT_TRUE(o.replayFast);
    EXPECT_TRUE(o.replayLenient);
}

TEST(SimOptions, DefaultsAreTheDocumentedOnes)
{
    // The documented defaults are those of the usual unit, whatever profile the run has.
    const ScopedEnv usual("KR29_SIM_PROFILE", nullptr);
    EmulatorOptions o;
    std::string error;
    // An empty argument list is valid and leaves every field at its default.
    ASSERT_EQ(ParseEmulatorOptions(std::vector<std::string>{}, o, error), ParseOutcome::Run);
    EXPECT_EQ(o.com, 0);
    EXPECT_EQ(o.points, 1000u);
    EXPECT_EQ(o.capacity, 2097152u);
    EXPECT_EQ(o.serial, 12345u);
    EXPECT_EQ(o.username, "Anna");
    EXPECT_FALSE(o.fullLog);
    EXPECT_EQ(o.version, "V1.0G0907A");
    EXPECT_EQ(o.battery, 300);
    // Without --bit-result the field stays empty rather than holding zero.
    EXPECT_FALSE(o.bitResult.has_value());
    EXPECT_EQ(o.bitMs, 1500);
    EXPECT_EQ(o.clearMs, 2000);
    EXPECT_EQ(o.restartMs, 3000);
    EXPECT_TRUE(o.eotNak);
    EXPECT_FALSE(o.nmea);
    EXPECT_FALSE(o.debugText);
    EXPECT_EQ(o.block0AckMs, 0);
    EXPECT_EQ(o.blockAckMs, 0);
    EXPECT_EQ(o.lineRate, 0u);
    EXPECT_EQ(o.vanishAfter, -1);
    EXPECT_EQ(o.seed, 1u);
}

// The bare profile clears the serial and username and turns on the full log. --profile on the
// command line wins over KR29_SIM_PROFILE, and --serial or --username still override the profile's
// values. An unrecognised environment value falls back to the usual profile, but an unrecognised
// --profile value is an error.
TEST(SimOptions, ABareUnitHasNoIdentityAndAFullLog)
{
    struct Case {
        const char* environment;  // KR29_SIM_PROFILE; null: not set
        std::vector<std::string> args;
        std::uint32_t serial;
        const char* username;
        bool fullLog;
    };
    const Case cases[] = {
        {nullptr, {"--profile", "bare"}, 0, "", true},
        {"bare", {}, 0, "", true},
        {"bare", {"--profile", "usual"}, 12345, "Anna", false},
        {"bare", {"--username", "Li Wei"}, 0, "Li Wei", true},
        {nullptr, {"--profile", "bare", "--serial", "7"}, 7, "", true},
        {"something else", {}, 12345, "Anna", false},
    };
    for (const Case& c : cases) {
        // The variable is set for this row only, before parsing reads it.
        const ScopedEnv profile("KR29_SIM_PROFILE", c.environment);
        EmulatorOptions o;
        std::string error;
        ASSERT_EQ(ParseEmulatorOptions(c.args, o, error), ParseOutcome::Run) << error;
        // The message names the environment value, or "-" when it is unset.
        EXPECT_EQ(o.serial, c.serial) << (c.environment ? c.environment : "-");
        EXPECT_EQ(o.username, c.username);
        EXPECT_EQ(o.fullLog, c.fullLog);
    }
    EmulatorOptions o;
    std::string error;
    // "new" is not a known profile, so parsing fails instead of falling back.
    EXPECT_EQ(ParseEmulatorOptions(std::vector<std::string>{"--profile", "new"}, o, error), ParseOutcome::Error);
}

TEST(SimOptions, RefusesWhatItCannotUse)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // --com accepts 1 to 255. 4294967296 is one past the largest 32-bit unsigned value. Trailing
    // characters after a number are refused, --line-rate refuses 0 even though its default is 0,
    // and flags refuse an =value.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--com"}, "--com needs N"},
        {{"--com", "0"}, "bad value for --com: 0"},
        {{"--com", "256"}, "bad value for --com: 256"},
        {{"--drop", "1.5"}, "bad value for --drop: 1.5"},
        {{"--corrupt", "-0.1"}, "bad value for --corrupt: -0.1"},
        {{"--serial", "4294967296"}, "bad value for --serial: 4294967296"},
        {{"--points", "12x"}, "bad value for --points: 12x"},
        {{"--line-rate", "0"}, "bad value for --line-rate: 0"},
        {{"--bootloader=yes"}, "--bootloader takes no value"},
        {{"--points", "5", "--log", "a.sbp"}, "--points and --log exclude each other"},
        {{"--username", std::string(300, 'a')}, "bad value for --username: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        EmulatorOptions o;
        std::string error;
        EXPECT_EQ(ParseEmulatorOptions(c.args, o, error), ParseOutcome::Error);
        // Only the error's start is compared (rfind at position 0), so the 300-character username
        // row does not depend on how the value is echoed.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EmulatorOptions o;
    std::string error;
    // --help is honoured even after other valid options.
    EXPECT_EQ(ParseEmulatorOptions(std::vector<std::string>{"--seed", "3", "--help"}, o, error), ParseOutcome::Help);
    // --version with a value is the device's firmware version; alone at the end, the emulator's own.
    EXPECT_EQ(ParseEmulatorOptions(std::vector<std::string>{"--seed", "3", "--version"}, o, error),
              ParseOutcome::Version);
    // When a value follows, --version sets the device's firmware version and parsing still ends in
    // Run.
    EXPECT_EQ(ParseEmulatorOptions(std::vector<std::string>{"--version", "V2.0G0101A"}, o, error), ParseOutcome::Run);
    EXPECT_EQ(o.version, "V2.0G0101A");
}

TEST(SimOptions, HelpListsEveryOption)
{
    // Each entry must be preceded by two spaces and followed by a space. The name must therefore
    // begin an entry in the listing, and options that take a value must show their placeholder.
    const std::string usage = EmulatorUsage();
    for (const char* name :
         {"--com N",         "--state-dir DIR", "--points N",      "--log FILE",       "--capacity BYTES",
          "--serial N",      "--username NAME", "--version TEXT",  "--battery N",      "--bit-result MASK",
          "--bit-ms MS",     "--clear-ms MS",   "--restart-ms MS", "--bootloader",     "--eot-nak",
          "--line-rate BPS", "--drop P",        "--corrupt P",     "--corrupt-rx P",   "--stray P",
          "--delay-ms MS",   "--late P",        "--late-ms MS",    "--wrong-length P", "--vanish-after BYTES",
          "--seed N",        "--port-dir DIR",  "--eot-ack",       "--block0-ack-ms MS", "--block-ack-ms MS",
          "--nmea",          "--debug-text",    "--stray-start P", "--trailer-gap P",  "--broken-end P",
          "--cut-length P",  "--replay FILE",   "--fast",   "--profile UNIT", "--full-log",          "--lenient",       "--help"}) {
        EXPECT_NE(usage.find(std::string("  ") + name + " "), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace kr29
