// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_faults.h"

namespace kr29 {

LineFaults::LineFaults(const EmulatorOptions& options) : options_(options), random_(options.seed) {}

bool LineFaults::Chance(double p)
{
    if (p <= 0.0) return false;
    if (p >= 1.0) return true;
    // Spelled out rather than a std distribution, whose results differ between libraries.
    return static_cast<double>(random_() >> 8) * (1.0 / 16777216.0) < p;
}

bool LineFaults::DropAnswer()
{
    if (!Chance(options_.drop)) return false;
    ++counters_.answersDropped;
    return true;
}

bool LineFaults::LateAnswer()
{
    if (!Chance(options_.late)) return false;
    ++counters_.answersLate;
    return true;
}

std::vector<std::uint8_t> LineFaults::StrayBytes()
{
    if (!Chance(options_.stray)) return {};
    ++counters_.strayBursts;
    // Never 0xA0: a stray start byte would swallow the frame behind it, which
    // is --stray-start's business; stray bytes only make the host hunt for a start.
    return FewBytesExcept(0xA0);
}

bool LineFaults::WrongLength()
{
    if (!Chance(options_.wrongLength)) return false;
    ++counters_.wrongLengths;
    return true;
}

void LineFaults::DamageFrameEdges(std::vector<std::uint8_t>& frame)
{
    const std::size_t n = frame.size();
    const bool isFrame = n >= 9 && frame[0] == 0xA0 && frame[1] == 0xA2 && frame[n - 2] == 0xB0 && frame[n - 1] == 0xB3;
    if (!isFrame) return;  // the boot loader's bytes have no edges to damage
    if (Chance(options_.cutLength) && (frame[2] | frame[3] << 8) > 8) {
        ++counters_.lengthsCut;
        const unsigned length = static_cast<unsigned>(frame[2] | frame[3] << 8) - 8;
        frame[2] = static_cast<std::uint8_t>(length);
        frame[3] = static_cast<std::uint8_t>(length >> 8);
    }
    if (Chance(options_.brokenEnd)) {
        ++counters_.brokenEnds;
        frame.insert(frame.end() - 1, 0x55);
    }
    if (Chance(options_.trailerGap)) {
        ++counters_.trailerGaps;
        // Never 0xB0, which would end the frame early.
        const std::vector<std::uint8_t> gap = FewBytesExcept(0xB0);
        frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(n - 2), gap.begin(), gap.end());
    }
    if (Chance(options_.strayStart)) {
        ++counters_.strayStarts;
        frame.insert(frame.begin(), 0xA0);
    }
}

std::uint8_t LineFaults::OnSend(std::uint8_t byte)
{
    if (!Chance(options_.corrupt)) return byte;
    ++counters_.bytesCorrupted;
    return Flip(byte);
}

std::uint8_t LineFaults::OnReceive(std::uint8_t byte)
{
    if (!Chance(options_.corruptRx)) return byte;
    ++counters_.bytesCorruptedRx;
    return Flip(byte);
}

std::vector<std::uint8_t> LineFaults::FewBytesExcept(std::uint8_t excluded)
{
    std::vector<std::uint8_t> bytes(1 + random_() % 4);
    for (std::uint8_t& b : bytes) {
        do {
            b = static_cast<std::uint8_t>(random_());
        } while (b == excluded);
    }
    return bytes;
}

std::uint8_t LineFaults::Flip(std::uint8_t byte)
{
    return static_cast<std::uint8_t>(byte ^ (1u << (random_() % 8)));
}

}  // namespace kr29
