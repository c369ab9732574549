// SPDX-License-Identifier: GPL-3.0-or-later
// The station's serial number counter: a text file holding the next number to
// hand out. Every number is written to the file before it is handed out, so a
// crash can skip a number but never hand one out twice; the file is replaced
// in one step under a lock, so two stations (or two threads) sharing it take
// turns and each sees what the other recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kr29 {

class SerialCounter {
public:
    // start: the lowest number to hand out (--serial-from). A file that already
    // holds a higher one goes on from there.
    SerialCounter(std::string path, std::uint32_t start);

    // The next number, recorded in the file before it is returned. None (with
    // error set) when the file cannot be read, holds no number, or the numbers
    // are used up (above 999999999).
    std::optional<std::uint32_t> Take(std::string& error);

    // What Take would hand out next, without taking it: checks the file at start.
    std::optional<std::uint32_t> Peek(std::string& error);

    const std::string& Path() const { return path_; }

private:
    std::optional<std::uint32_t> NextLocked(std::string& error);

    std::string path_;
    std::uint32_t start_;
    std::mutex mutex_;
};

// The number in a counter file's text: decimal digits, blanks and a line end
// around them allowed. None for anything else.
std::optional<std::uint32_t> ParseCounterText(const std::string& text);

}  // namespace kr29
