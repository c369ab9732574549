// SPDX-License-Identifier: GPL-3.0-or-later
// Windows command lines: each argument must come back whole, as the C runtime
// and CommandLineToArgvW split the line.
#include <gtest/gtest.h>

#include "platform/windows_command_line.h"

namespace kr29 {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentByTheRuntimeRules)
{
    struct Case {
        const char* name;
        std::string argument;
        std::string quoted;
    } const cases[] = {
        {"plain", "gpsbabel", "gpsbabel"},
        {"option with comma and equals", "kml,lines=1,points=0", "kml,lines=1,points=0"},
        {"empty", "", R"("")"},
        {"blanks", "my track.nmea", R"("my track.nmea")"},
        {"tab", "a\tb", "\"a\tb\""},
        {"quotes", R"(say "hi")", R"("say \"hi\"")"},
        {"quote without blank", R"(a"b)", R"("a\"b")"},
        {"trailing backslash, no blank", R"(C:\dir\)", R"(C:\dir\)"},
        {"trailing backslash in quotes", R"(C:\My Files\)", R"("C:\My Files\\")"},
        {"two trailing backslashes in quotes", R"(a b\\)", R"("a b\\\\")"},
        {"backslashes inside stay single", R"(C:\a b\c\\d)", R"("C:\a b\c\\d")"},
        {"backslashes before a quote", R"(a\\"b)", R"("a\\\\\"b")"},
        {"backslash before a quote, no blank", R"(\")", R"("\\\"")"},
        {"ampersand", "a&b", "a&b"},
        {"ampersand with blanks", "a & b", R"("a & b")"},
        {"percent", "%PATH%", "%PATH%"},
        {"caret", "a^b", "a^b"},
        {"pipe and angle brackets", "a|b<c>d", "a|b<c>d"},
        {"non-ASCII", "日本", "日本"},
        {"non-ASCII with blank", "Müller Ü.sbp", R"("Müller Ü.sbp")"},
    };
    // The characters &, ^, %, | and the angle brackets get no quoting of their own; only the
    // blanks in "a & b" bring quotes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuoteWindowsArgument(c.argument), c.quoted);
    }
}

// Each argument is quoted alone, the program path included, and the results are joined with single
// blanks. An empty argument keeps its place as "", and no arguments give an empty line.
TEST(WindowsCommandLine, JoinsTheQuotedArgumentsWithOneBlank)
{
    EXPECT_EQ(WindowsCommandLine({"C:\\Program Files\\GPSBabel\\gpsbabel.exe", "-t", "-f", "my track.nmea", "",
                                  "-F", "out dir\\"}),
              R"("C:\Program Files\GPSBabel\gpsbabel.exe" -t -f "my track.nmea" "" -F "out dir\\")");
    // An empty first argument still becomes "", so x stays the second argument.
    EXPECT_EQ(WindowsCommandLine({"", "x"}), R"("" x)");
    EXPECT_EQ(WindowsCommandLine({}), "");
}

}  // namespace
}  // namespace kr29
