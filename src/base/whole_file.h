// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a file whole into memory: SBP logs, track memory images and firmware
// images all come in through here, and each caller applies its own size rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/frontend.h"

namespace kr29 {

// Files are read up to this length (8 MiB); the rest is left unread.
constexpr std::uint32_t kWholeFileLimit = 8388608;

// Results of LoadWholeFile.
constexpr int kLoadOk = 0;           // at least one byte read
constexpr int kLoadNothingRead = 2;  // empty file, or reading failed
constexpr int kLoadNotRegularFile = 3;  // a pipe, a device or a directory: never opened
constexpr int kLoadCannotOpen = 140;

// True when the name is there but is no regular file (a pipe, a device, a
// directory). Such a file is never opened: opening a named pipe waits for a
// writer, and a device may never end.
bool ExistsButNotRegularFile(const std::string& fileName);

// Reads at most kWholeFileLimit bytes of the file into buffer, which is replaced
// and owned by the caller; buffer.size() is the count read (0 unless the result is 0).
// When longerThanLimit is given it tells whether bytes beyond the limit were left.
int LoadWholeFile(const std::string& fileName, std::vector<std::uint8_t>& buffer,
                  bool* longerThanLimit = nullptr);

// The line that explains a result a caller's own message does not: why a file
// that exists was not read. Empty for the other results.
std::string LoadProblemText(const std::string& fileName, int result);
// Adds that line, when there is one, to the progress lines.
void AddLoadProblemLine(Frontend& ui, const std::string& fileName, int result);

}  // namespace kr29
