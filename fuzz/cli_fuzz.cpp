// SPDX-License-Identifier: GPL-3.0-or-later
// The kr29 command line's argument parsing, with the real definitions. Parsing
// only fills the options' structs (commands run afterwards, from main), so no
// device or file is touched here.
//
// Input: the arguments after the program name, each ended by a NUL byte (a last
// one without it counts too).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_declare.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29::cli;
    std::vector<std::string> words{"kr29"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());

    CommandLine line;
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    DefineCommandLine(app, line);
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        // main() runs the one command chosen.
        FUZZ_REQUIRE(app.get_subcommands().size() == 1);
    } catch (const CLI::ParseError&) {
        // kr29 reports these as wrong usage
    }
    return 0;
}
