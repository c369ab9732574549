// SPDX-License-Identifier: GPL-3.0-or-later
// The faults a wire really has, drawn from one seeded generator so that a run
// with the same seed and the same traffic makes the same choices.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "emulator_options.h"

namespace kr29 {

struct FaultCounters {
    std::uint64_t answersDropped = 0;
    std::uint64_t answersLate = 0;
    std::uint64_t strayBursts = 0;
    std::uint64_t bytesCorrupted = 0;    // sent
    std::uint64_t bytesCorruptedRx = 0;  // received
    std::uint64_t wrongLengths = 0;
    std::uint64_t strayStarts = 0;
    std::uint64_t trailerGaps = 0;
    std::uint64_t brokenEnds = 0;
    std::uint64_t lengthsCut = 0;
};

class LineFaults {
public:
    explicit LineFaults(const EmulatorOptions& options);

    // True with probability p.
    bool Chance(double p);

    // Decisions about one whole answer.
    bool DropAnswer();
    bool LateAnswer();
    // Stray bytes to put before an answer; empty for none.
    std::vector<std::uint8_t> StrayBytes();
    // For a block read: answer with a wrong length this time?
    bool WrongLength();
    // Damage to the edges of a whole frame (A0 A2 ... B0 B3), in place.
    void DamageFrameEdges(std::vector<std::uint8_t>& frame);

    // Noise on single bytes, each way.
    std::uint8_t OnSend(std::uint8_t byte);
    std::uint8_t OnReceive(std::uint8_t byte);

    const FaultCounters& Counters() const { return counters_; }

private:
    std::uint8_t Flip(std::uint8_t byte);
    // One to four random bytes, none of them excluded.
    std::vector<std::uint8_t> FewBytesExcept(std::uint8_t excluded);

    const EmulatorOptions& options_;
    std::mt19937 random_;
    FaultCounters counters_;
};

}  // namespace kr29
