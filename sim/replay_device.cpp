// SPDX-License-Identifier: GPL-3.0-or-later
#include "replay_device.h"

#include <algorithm>
#include <string>

namespace kr29 {
namespace {

// Every byte, for the report of a difference: "A0 A2 ...".
std::string AllHex(const std::vector<std::uint8_t>& bytes)
{
    // Digits indexed by a nibble: the high four bits give the first digit and the low four the
    // second, so 0xA2 becomes "A2".
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    // An empty request or an empty set of received bytes reads "(nothing)", so no field of the
    // report is left blank.
    return text.empty() ? "(nothing)" : text;
}

}  // namespace

void ReplayDevice::Begin()
{
    // A new port clears the flag set before a restart, so exchanges that had to wait for the
    // port's return can be played now.
    script_.restarting = false;
    PlayUnasked();
}

void ReplayDevice::Receive(std::uint8_t byte)
{
    if (script_.failed) return;
    const std::vector<TraceExchange>& exchanges = script_.trace.exchanges;
    script_.received.push_back(byte);
    if (script_.next < exchanges.size() && Matches(exchanges[script_.next].request)) {
        // A proper prefix of the expected request waits for more bytes; only the whole request is
        // answered and moves next on.
        if (script_.received.size() < exchanges[script_.next].request.size()) return;
        script_.received.clear();
        Play(exchanges[script_.next++]);
        PlayUnasked();
        return;
    }
    // Lenient: the host asking again what it asked last is answered as then.
    if (script_.lenient && script_.next > 0 && Matches(exchanges[script_.next - 1].request)) {
        if (script_.received.size() < exchanges[script_.next - 1].request.size()) return;
        script_.received.clear();
        Play(exchanges[script_.next - 1]);
        return;
    }
    // From here on every byte is dropped by the check at the top.
    Fail();
}

void ReplayDevice::PlayUnasked()
{
    const std::vector<TraceExchange>& exchanges = script_.trace.exchanges;
    // Stops at the first exchange that has a request, at the trace's end, or when a restart is
    // pending.
    while (!script_.restarting && script_.next < exchanges.size() && exchanges[script_.next].request.empty())
        Play(exchanges[script_.next++]);
}

void ReplayDevice::Play(const TraceExchange& exchange)
{
    int at = 0;
    for (const TraceExchange::Piece& piece : exchange.answer) {
        // Pauses add up from the request: pieces with 20, 0 and 30 ms go out at 20, 20 and 50 ms;
        // with fast, all go out at once.
        at += script_.fast ? 0 : piece.afterMs;
        if (at == 0) {
            device_.Answer(piece.bytes);
        } else {
            DeviceContext& device = device_;
            device_.After(at, [&device, bytes = piece.bytes] { device.Answer(bytes); });
        }
    }
    // The index comes from the exchange's address within the trace's vector, so exchange must be
    // one of its elements.
    const std::size_t index = static_cast<std::size_t>(&exchange - script_.trace.exchanges.data());
    // A max, so answering an earlier exchange again in lenient mode never lowers the count.
    script_.played = std::max(script_.played.load(), index + 1);
    if (exchange.restartAfter) {
        // Once the answer is out, the port goes away as the device's did.
        script_.restarting = true;
        // The restart is made after the last piece: at once when nothing was delayed, otherwise at
        // the same total delay.
        if (at == 0)
            device_.Restart(ProgramKind::Replay);
        else
            device_.After(at, [&device = device_] { device.Restart(ProgramKind::Replay); });
    }
}

bool ReplayDevice::Matches(const std::vector<std::uint8_t>& bytes) const
{
    const std::vector<std::uint8_t>& received = script_.received;
    return received.size() <= bytes.size() && std::equal(received.begin(), received.end(), bytes.begin());
}

void ReplayDevice::Fail()
{
    script_.failed = true;
    const std::vector<TraceExchange>& exchanges = script_.trace.exchanges;
    const std::string expected = script_.next < exchanges.size() ? AllHex(exchanges[script_.next].request)
                                                                 : "nothing (the trace has ended)";
    device_.Note("replay: exchange " + std::to_string(script_.next + 1) + " differs: expected " + expected +
                 ", received " + AllHex(script_.received));
}

}  // namespace kr29
