// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of a Windows program, built from its argument vector. Windows
// hands a program one string; the C runtime (and CommandLineToArgvW) split it
// again by fixed rules, which these follow so every argument arrives as it
// stands. Plain text on every OS, so the rules are tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr29 {

// One argument as the C runtime splits it back: unchanged when it has no blank,
// tab, line end or quote and is not empty; otherwise in quotes, each quote as \"
// and the backslashes before a quote (or before the closing one) doubled.
// Characters cmd.exe would act on (& % ^ |) pass unchanged: no shell sees them.
std::string QuoteWindowsArgument(std::string_view argument);

// The arguments, each quoted as above, separated by one blank. UTF-8 in, UTF-8 out.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace kr29
