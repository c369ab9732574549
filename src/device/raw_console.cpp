// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/raw_console.h"

#include <string>

#include "device/device_procedure.h"
#include "link/link_frame.h"
#include "link/serial_port.h"

namespace kr29 {
namespace {

// An id no reply carries: the waits only keep the line listened to.
constexpr std::uint8_t kListenOnlyId = 0xFF;

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> ParseHexCommand(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    int pending = -1;
    for (char c : text) {
        const int value = HexDigitValue(c);
        if (value < 0) continue;  // blanks, commas, x and anything else
        if (pending < 0) {
            pending = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending * 16 + value));
            pending = -1;
        }
    }
    return bytes;
}

std::string RawEchoLine(std::string_view text)
{
    std::string line = "\r\nT:";
    line.append(text);
    line += "\r\n";
    return line;
}

RawResult SendRawCommand(Session& session, std::string_view text)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return RawResult::Refused;
    if (!procedure.PortOpen("Port not enabled error!")) return RawResult::NoPort;
    Frontend& ui = session.ui;
    Link& link = session.link;
    if (text.size() > kMaxRawCommandChars) {
        ui.ShowMessage("Command too long: at most " + std::to_string(kMaxRawCommandChars) +
                       " characters, nothing sent!");
        return RawResult::TooLong;
    }

    const std::vector<std::uint8_t> bytes = ParseHexCommand(text);
    if (!bytes.empty()) {
        // Unchanged and unframed: the typed bytes must form a frame themselves.
        SerialWrite(link.activePort, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
        ui.AppendTrace(RawEchoLine(text));
    }
    // Listen whether or not anything went out; bytes already waiting are taken too.
    WaitForReply(link, kListenOnlyId, 200);
    WaitForReply(link, kListenOnlyId, 1200);
    return bytes.empty() ? RawResult::NothingToSend : RawResult::Sent;
}

}  // namespace kr29
