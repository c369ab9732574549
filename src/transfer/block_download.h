// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the device's log and its 64 KB track memory block by block into a
// file ("Download Data", "Download first N", "TRK_Download").
//
// Replies carry no sequence number: an answer that comes after its wait ran out
// would look like the answer to the next request. The download therefore never
// takes an answer on trust when it could be someone else's:
//  - Every request whose answer has not been taken is kept (Session::
//    outstandingBlockReads, device/block_reads.h). A new block is never given
//    the length of such a request for another address, so a late answer is
//    known by its length, set aside, and the wait goes on for the real one.
//    Once one copy of a read has been answered, its other copies are known by
//    their bytes instead, and its length is free again.
//  - While another block has a request of which no copy was answered, or once
//    the line has shown a damaged frame or an answer of the wrong length, a
//    block is taken only when two answers agree byte for byte.
//  - When damaged frames show up, what was stored before is read again and
//    compared, since a damaged frame can pass the 15-bit checksum; a block
//    that reads differently twice in a row is corrected in the file and grid.
// On a clean line none of this costs anything: one request per block, as ever.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/session.h"
#include "link/link_frame.h"
#include "track/log_grid.h"

namespace kr29 {

enum class DownloadKind { Log, Track };

constexpr std::uint32_t kTrackStartAddress = 0x00000;
constexpr std::uint32_t kLogStartAddress = 0x10000;
constexpr std::uint32_t kTrackMemoryBytes = 65536;
constexpr std::uint16_t kTrackDownloadBlockSize = 4096;
constexpr std::uint16_t kTrackDownloadWaitCount = 250;
// TrackImageFile, in the current directory.
constexpr char kTrackImageFileName[] = "KR29_TRK_64KB.bin";
// Answers for one block that cannot be taken (a wrong length, or a first copy
// still to be confirmed) before the transfer gives up on that block.
constexpr int kMaxUnusableAnswers = 8;

enum class DownloadResult {
    Complete,
    NoLogData,     // "No log data!"
    NoPort,        // "Com Port Error!"
    Declined,      // the file exists and the answer was No
    CreateFailed,  // "Create file ... failed!"
    Failed,        // the transfer stopped; the file is as it was before (or still absent)
    Refused,       // another operation holds the port
};

// BlockReadRequest data: start address and length, little-endian.
std::array<std::uint8_t, 6> BlockReadRequestData(std::uint32_t address, std::uint16_t length);

// Wait count of a log block: 250 per 4096 bytes of LogBlockSize, but never less
// than the 250 of a track block (below 4096 the plain rule would leave about a
// millisecond, in which no block can arrive).
std::uint16_t LogWaitCount(std::int32_t logBlockSize);

// "Download first N": points x percent / 100 in unsigned 32-bit arithmetic.
std::uint32_t FirstPercentPoints(std::uint32_t points, std::uint32_t percent);

// "===Summary===\r\n%dKB,%d.%01dsec,%d.%01dKBPS,rty%d,Ecks=%d,Ea0=%d,Elen=%d cum=%08xh\r\n"
std::string DownloadSummary(std::uint32_t bytesStored, std::int64_t elapsedMs, std::uint8_t retries,
                            const LinkStats& stats, std::uint32_t cum);

// BlockDownload for the log (into fileName, rows into grid, which may be null)
// or the track memory (into fileName; the front ends pass kTrackImageFileName).
DownloadResult BlockDownload(Session& session, DownloadKind kind, const std::string& fileName, LogGrid* grid);

// Button_DownloadxClick's procedure: the log download with the log points of
// DeviceInfo lowered to FirstPercentPoints for its duration.
DownloadResult DownloadFirstPercent(Session& session, const std::string& fileName, LogGrid* grid,
                                    std::uint32_t percent);

// What ReadLogRange calls added up: bytes stored and failed waits.
struct LogRangeTally {
    std::uint32_t bytes = 0;
    std::uint8_t retries = 0;  // 8 bits, as the summary shows them
};

// Reads the log bytes [begin, end) (device addresses kLogStartAddress + begin
// on) into file at the same offsets, in blocks of LogBlockSize with every
// check BlockDownload makes of an answer, adding the "(stored/end)" lines. The
// caller holds the operation and has checked the port; file is open for reading
// and writing. True when every byte was stored.
bool ReadLogRange(Session& session, std::FILE* file, const std::string& fileName, std::uint32_t begin,
                  std::uint32_t end, LogRangeTally& tally);

}  // namespace kr29
