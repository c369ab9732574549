// SPDX-License-Identifier: GPL-3.0-or-later
// Programs run as a user runs them, from a shell, for the tests that drive
// kr29 itself: the output (stderr joined to stdout) and the exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kr29::test {

// text as one word of a shell command line, whatever it holds (spaces, quotes,
// non-ASCII letters: the temporary folder of a test run may have them all).
inline std::string ShellWord(const std::string& text)
{
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

// Runs commandLine in a shell (in workDir when one is given); timeout(1) ends
// it after `seconds`, with status 124, so a hang fails its test instead of the run.
inline std::string RunShell(const std::string& commandLine, int& status, const std::string& workDir = "",
                            int seconds = 120)
{
    std::string out;
    const std::string cd = workDir.empty() ? "" : "cd " + ShellWord(workDir) + " && ";
    FILE* p = ::popen((cd + "timeout " + std::to_string(seconds) + " " + commandLine + " 2>&1").c_str(), "r");
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    status = WEXITSTATUS(::pclose(p));
    return out;
}

// The kr29 under test (KR29_CLI_PATH) with these arguments.
inline std::string Kr29(const std::string& args, int& status)
{
    return RunShell(ShellWord(KR29_CLI_PATH) + " " + args, status);
}

}  // namespace kr29::test
