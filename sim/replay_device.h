// SPDX-License-Identifier: GPL-3.0-or-later
// The device's side of a recorded trace: each request the host sends must be
// the recorded one, byte for byte, and is answered with the recorded answer.
// The first request that differs is reported (exchange, expected and received
// bytes) and nothing more is answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device_program.h"
#include "line_trace.h"

namespace kr29 {

// Where a replay stands; it lasts across the port's restarts.
struct ReplayScript {
    LineTrace trace;
    bool fast = false;     // answers at once instead of after the recorded pauses
    bool lenient = false;  // a repeat of the exchange before is answered again
    std::size_t next = 0;  // the exchange whose request comes next
    std::vector<std::uint8_t> received;  // its bytes so far
    bool restarting = false;  // the port is about to go away; what follows waits for its return
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> played{0};  // exchanges answered in full

    bool Finished() const { return played.load() == trace.exchanges.size(); }
};

class ReplayDevice : public DeviceProgram {
public:
    ReplayDevice(DeviceContext& device, ReplayScript& script) : device_(device), script_(script) {}

    void Begin() override;
    void Receive(std::uint8_t byte) override;

private:
    // Plays exchanges that need no request (the device speaking first).
    void PlayUnasked();
    void Play(const TraceExchange& exchange);
    // True while received is the start of (or all of) bytes.
    bool Matches(const std::vector<std::uint8_t>& bytes) const;
    void Fail();

    DeviceContext& device_;
    ReplayScript& script_;
};

}  // namespace kr29
