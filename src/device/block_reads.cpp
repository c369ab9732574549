// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/block_reads.h"

#include <algorithm>

namespace kr29 {
namespace {

// Reads remembered; beyond this the oldest are forgotten.
constexpr std::size_t kMaxOutstanding = 64;

void TakeOne(std::vector<OutstandingBlockRead>& reads, std::vector<OutstandingBlockRead>::iterator it)
{
    // Each request noted for a block waits for one answer, so a block read twice needs two answers
    // before its entry goes. The iterator is invalid after the erase.
    if (--it->count == 0) reads.erase(it);
}

}  // namespace

void NoteBlockRead(std::vector<OutstandingBlockRead>& reads, std::uint32_t address, std::uint16_t length)
{
    // A repeated request raises the count and clears fromEarlierTransfer, since the block has been
    // asked for again now.
    for (OutstandingBlockRead& o : reads) {
        if (o.address == address && o.length == length) {
            ++o.count;
            o.fromEarlierTransfer = false;
            return;
        }
    }
    reads.push_back({address, length, 1, false, {}});
    // A 65th entry drops the front one, the oldest. A late answer to that read then matches
    // nothing.
    if (reads.size() > kMaxOutstanding) reads.erase(reads.begin());
}

void TakeBlockAnswer(std::vector<OutstandingBlockRead>& reads, std::uint32_t address, std::uint16_t length,
                     const std::uint8_t* data)
{
    const auto it = std::find_if(reads.begin(), reads.end(), [&](const OutstandingBlockRead& o) {
        return o.address == address && o.length == length;
    });
    if (it == reads.end()) return;
    // Only the first answer is kept. TakeLateBlockAnswer compares later copies against it.
    if (it->answer.empty()) it->answer.assign(data, data + length);
    TakeOne(reads, it);
}

bool TakeLateBlockAnswer(std::vector<OutstandingBlockRead>& reads, const std::uint8_t* data,
                         std::uint32_t dataLength, std::uint32_t ownAddress, std::uint16_t ownLength)
{
    const auto it = std::find_if(reads.begin(), reads.end(), [&](const OutstandingBlockRead& o) {
        // The read being answered now is never taken as late. A candidate needs the same length,
        // and either no answer yet or the same bytes as its first answer.
        if (o.length != dataLength || (o.address == ownAddress && o.length == ownLength)) return false;
        return o.answer.empty() || std::equal(o.answer.begin(), o.answer.end(), data);
    });
    // False means the data matched no remembered read.
    if (it == reads.end()) return false;
    TakeOne(reads, it);
    return true;
}

}  // namespace kr29
