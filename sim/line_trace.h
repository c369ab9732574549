// SPDX-License-Identifier: GPL-3.0-or-later
// A trace kr29 --record wrote, read as the device's side of a conversation:
// each exchange is what the host sent and what came back, with the pauses
// between the pieces of the answer as they were recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr29 {

struct TraceExchange {
    struct Piece {
        int afterMs = 0;  // after the request (or the piece before it)
        std::vector<std::uint8_t> bytes;
    };
    // The host's bytes; empty for what the device said unasked when the port
    // had just opened.
    std::vector<std::uint8_t> request;
    std::vector<Piece> answer;
    // After it the device went away for a while: the host found its port gone
    // (a write not taken, or a reopen that failed before one succeeded).
    bool restartAfter = false;
};

struct LineTrace {
    std::string header;  // the file's first line
    std::vector<TraceExchange> exchanges;
    // Set when the last line was cut (the recording run was killed): the
    // exchanges are those before the cut.
    std::string warning;
};

// Reads path; false with error when it is no trace of a version this reads.
// A last line cut short is left out, with trace.warning saying so.
bool LoadLineTrace(const std::string& path, LineTrace& trace, std::string& error);

// The exchanges of a trace's event lines (the lines after the first).
std::vector<TraceExchange> ExchangesOf(const std::vector<std::string>& eventLines, std::string& error);

}  // namespace kr29
