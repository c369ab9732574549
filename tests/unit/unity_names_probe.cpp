// SPDX-License-Identifier: GPL-3.0-or-later
// Compiled on its own, never linked (ctest unity_names_stay_in_their_file): a
// file that comes after the YMODEM sender in a unity batch and has a kAck of
// its own must get its own, not the protocol's. A name the sender's file lets
// out into the namespace makes this ambiguous, and the compile fails.
#include "firmware/ymodem.cpp"

namespace kr29 {
namespace {
constexpr std::uint8_t kAck = 0x02;  // KRLink's acknowledgement, as the update uses it
}  // namespace

std::uint8_t ProbedAck();
std::uint8_t ProbedAck() { return kAck; }

}  // namespace kr29
