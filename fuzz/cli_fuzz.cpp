// The kr29 command line's argument parsing, with the real definitions but
// without running anything. The main app's parse-complete callback runs once
// parsing and every check are done and before any subcommand's callback: it
// throws, so no command runs and no device or file is touched. (The callbacks
// cannot simply be replaced: they own the storage their options write into.)
//
// Input: the arguments after the program name, each ended by a NUL byte (a last
// one without it counts too).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "fuzz_check.h"

namespace {

struct ParsedOnly {};

}  // namespace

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

    Context context;
    constexpr int kNothingRan = -1;  // every command's callback sets the exit code
    context.exitCode = kNothingRan;
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    DefineCommandLine(app, context);
    app.parse_complete_callback([] { throw ParsedOnly{}; });
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        FUZZ_REQUIRE(!"parsing went on past the parse-complete callback");
    } catch (const CLI::ParseError&) {
        // kr29 reports these as wrong usage
    } catch (const ParsedOnly&) {
        FUZZ_REQUIRE(app.get_subcommands().size() == 1);
    }
    FUZZ_REQUIRE(context.exitCode == kNothingRan);
    return 0;
}
