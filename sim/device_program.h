// SPDX-License-Identifier: GPL-3.0-or-later
// What runs on the emulated port (the normal firmware, later the boot loader)
// and the one way it acts on the world: DeviceContext. A program never touches
// the pseudo-terminal or the clock itself; it asks, and the emulator's loop
// carries its requests out with the line's faults and pacing applied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device_state.h"
#include "emulator_options.h"
#include "line_faults.h"

namespace kr29 {

enum class ProgramKind { Firmware, BootLoader, Replay };

class DeviceContext {
public:
    struct Request {
        enum class Kind { Answer, Timer, Restart, Note, Traffic };
        Kind kind = Kind::Answer;
        std::vector<std::uint8_t> bytes;           // Answer, Traffic
        int ms = 0;                                // Timer
        std::function<void()> action;              // Timer
        ProgramKind next = ProgramKind::Firmware;  // Restart
        std::string text;                          // Note
    };

    DeviceContext(DeviceState& state, const EmulatorOptions& options, LineFaults& faults)
        : state_(state), options_(options), faults_(faults)
    {
    }

    DeviceState& State() { return state_; }
    const EmulatorOptions& Options() const { return options_; }
    LineFaults& Faults() { return faults_; }

    // One whole answer on the line: a frame, or a piece of boot loader text.
    void Answer(std::vector<std::uint8_t> bytes);
    // A KRLink frame with id and data as the answer.
    void AnswerFrame(std::uint8_t id, const std::vector<std::uint8_t>& data = {});
    // Unasked text between answers (NMEA, debug lines): it never lands inside
    // a frame, and the answer faults (drop, stray, late) do not apply to it.
    void Traffic(std::vector<std::uint8_t> bytes);
    // Runs action after ms (a completion that follows its acknowledgement).
    void After(int ms, std::function<void()> action);
    // Once the answers given so far are on the line, the port disappears for
    // --restart-ms and comes back running next.
    void Restart(ProgramKind next);
    // A line for the event sink (shown by kr29-sim on stderr).
    void Note(std::string text);

    // The emulator's side: everything asked since the last call.
    std::vector<Request> TakeRequests();

private:
    DeviceState& state_;
    const EmulatorOptions& options_;
    LineFaults& faults_;
    std::vector<Request> requests_;
};

// " A0 A2 01 ..." for event lines; long runs are cut short with " ...".
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

class DeviceProgram {
public:
    virtual ~DeviceProgram() = default;
    // The port has just appeared with this program running on it.
    virtual void Begin() {}
    // One byte from the host, as it arrived (noise included).
    virtual void Receive(std::uint8_t byte) = 0;
};

}  // namespace kr29
