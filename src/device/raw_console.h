// SPDX-License-Identifier: GPL-3.0-or-later
// The raw console: bytes typed in hexadecimal go to the device unframed, then
// the link listens for a while so the answer shows in the hex trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/session.h"

namespace kr29 {

// The command text and its echo line share a 128-byte buffer: with "\r\nT:",
// "\r\n" and the terminator, 120 characters is the longest text that fits.
constexpr std::size_t kMaxRawCommandChars = 120;

// Only hexadecimal digits count; every other character is skipped without
// breaking a pair (so the 0 of a "0x" prefix is a digit), and a digit left
// alone at the end is dropped.
std::vector<std::uint8_t> ParseHexCommand(std::string_view text);

// "\r\nT:<text>\r\n"
std::string RawEchoLine(std::string_view text);

enum class RawResult {
    Sent,           // bytes written, echo written, listened
    NothingToSend,  // no complete byte; listened all the same
    TooLong,        // refused with a message; nothing sent
    NoPort,         // "Port not enabled error!"
    Refused,        // another operation holds the port
};

// TX: parses text, writes the bytes, echoes the command into the trace and
// listens (wait counts 200 and 1200); received bytes reach the trace as they come.
RawResult SendRawCommand(Session& session, std::string_view text);

}  // namespace kr29
