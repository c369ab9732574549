// SPDX-License-Identifier: GPL-3.0-or-later
// Block reads (message 0x04) whose answers may still arrive. Answers carry no
// sequence number, so a late one is known only by what it carries: its length
// while nothing of that read has come back, its bytes once one copy of the same
// read was answered (the device answers the same read with the same bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "device/session.h"

namespace kr29 {

// A request for length bytes at address went out.
void NoteBlockRead(std::vector<OutstandingBlockRead>& reads, std::uint32_t address, std::uint16_t length);

// The answer to (address, length) came with data: one copy fewer is out, and
// the copies still out are known by these bytes from now on.
void TakeBlockAnswer(std::vector<OutstandingBlockRead>& reads, std::uint32_t address, std::uint16_t length,
                     const std::uint8_t* data);

// True when an answer of dataLength bytes is a late copy of an earlier read,
// which then leaves the list: a read with that length whose bytes are unknown,
// or one whose bytes these are. The read (ownAddress, ownLength) is not
// considered: an answer to it is the one its waiter wants.
bool TakeLateBlockAnswer(std::vector<OutstandingBlockRead>& reads, const std::uint8_t* data,
                         std::uint32_t dataLength, std::uint32_t ownAddress = 0, std::uint16_t ownLength = 0);

}  // namespace kr29
