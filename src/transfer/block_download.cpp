// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/block_download.h"
#include "base/file_names.h"

#include "device/block_reads.h"
#include "device/device_procedure.h"
#include "base/text_format.h"
#include "platform/whole_file_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace kr29 {
namespace {

constexpr int kTriesPerBlock = 2;
// How often a transfer lets the front end in between blocks (the window's
// events, Ctrl+C on the command line).
constexpr std::int64_t kPumpIntervalMs = 100;
// Lengths a block steps down by when its full length is taken by an outstanding
// request: one log record, so log blocks stay whole records.
constexpr std::uint16_t kLengthStep = 32;

// The summary goes to the memos as its lines.
void AddLines(Frontend& ui, const std::string& text, bool summaryMemo)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + begin, end - begin);
        if (summaryMemo) {
            ui.AddSummaryLine(line);
        } else {
            ui.AddProgressLine(line);
        }
        begin = end + 2;
    }
}

// LateCopy: the wait ran out after it had taken a late copy of another read with
// this block's length and bytes. That copy may have been this block's answer
// (two blocks can hold the same bytes), so the block is asked for again.
enum class BlockAnswer { Data, Timeout, WrongLength, LateCopy };

class BlockTransfer {
public:
    // Reads the bytes [begin, total) of the region at start into the file at
    // the same offsets; what lies before begin is the caller's.
    BlockTransfer(Session& session, std::FILE* file, const std::string& fileName, LogGrid* grid,
                  std::uint32_t start, std::uint32_t begin, std::uint32_t total, std::uint16_t blockLength,
                  std::uint16_t waitCount)
        : link_(session.link),
          ui_(session.ui),
          outstanding_(session.outstandingBlockReads),
          file_(file),
          fileName_(fileName),
          grid_(grid),
          start_(start),
          begin_(begin),
          total_(total),
          blockLength_(blockLength),
          waitCount_(waitCount),
          stored_(begin)
    {
    }

    // True when every byte has been stored.
    bool Run();

    std::uint32_t Stored() const { return stored_ - begin_; }
    std::uint8_t Retries() const { return retries_; }

private:
    // A damaged frame can pass the checksum: reads again what is stored and
    // corrects a block that reads differently twice in a row.
    bool CheckStored();
    // The length of the block at offset, reading up to end; 0 (with its line)
    // when every length is taken by an outstanding request.
    std::uint16_t NextLength(std::uint32_t offset, std::uint32_t end);
    // Asks for the block at offset until an answer can be taken, and returns
    // its bytes (in the reply buffer until the next wait); nullptr when the
    // transfer must stop. On a clean line the first answer is taken; otherwise
    // two must agree, or one must agree with fileCopy when given.
    const std::uint8_t* TakeAnswer(std::uint32_t offset, std::uint16_t length,
                                   const std::vector<std::uint8_t>* fileCopy);
    BlockAnswer WaitForBlock(std::uint32_t address, std::uint16_t length);
    std::uint16_t ChooseLength(std::uint32_t address, std::uint16_t longest) const;
    bool TakeOutstanding(std::uint32_t address, std::uint16_t length);
    bool OnlyOutstanding(std::uint32_t address, std::uint16_t length) const;
    bool OthersOutstanding(std::uint32_t address, std::uint16_t length) const;
    bool LineDamaged() const;
    bool Store(const std::uint8_t* data, std::uint16_t length);
    bool Correct(std::uint32_t offset, const std::uint8_t* data, std::uint16_t length);
    bool ReadBack(std::uint32_t offset, std::uint16_t length, std::vector<std::uint8_t>& bytes);
    void ShowProgress();

    Link& link_;
    Frontend& ui_;
    std::vector<OutstandingBlockRead>& outstanding_;
    std::FILE* file_;
    const std::string& fileName_;
    LogGrid* grid_;
    const std::uint32_t start_;
    const std::uint32_t begin_;
    const std::uint32_t total_;
    const std::uint16_t blockLength_;
    const std::uint16_t waitCount_;

    std::uint32_t stored_;      // bytes in the file, from offset 0
    std::int64_t lastPumpMs_ = MonotonicMs();  // when the front end was last let in
    std::uint8_t retries_ = 0;  // failed waits; 8 bits as the summary shows them
    bool damageSeen_ = false;       // a damaged frame came: answers need a second copy
    bool wrongLengthSeen_ = false;  // so did an answer of the wrong length
};

bool BlockTransfer::Run()
{
    bool storedChecked = false;
    while (stored_ < total_) {
        if (damageSeen_ && !storedChecked) {
            // A damaged frame can pass the checksum unnoticed, and this line damages frames.
            storedChecked = true;
            if (!CheckStored()) return false;
        }
        const std::uint16_t length = NextLength(stored_, total_);
        if (length == 0) return false;
        const std::uint8_t* data = TakeAnswer(stored_, length, nullptr);
        if (data == nullptr || !Store(data, length)) return false;
        ShowProgress();
    }
    return true;
}

bool BlockTransfer::CheckStored()
{
    if (stored_ == begin_) return true;
    ui_.AddProgressLine(FormatText("Damaged frames seen: checking the first %u bytes again", stored_ - begin_));
    for (std::uint32_t offset = begin_; offset < stored_;) {
        const std::uint16_t length = NextLength(offset, stored_);
        if (length == 0) return false;
        std::vector<std::uint8_t> fileCopy;
        if (!ReadBack(offset, length, fileCopy)) return false;
        const std::uint8_t* data = TakeAnswer(offset, length, &fileCopy);
        if (data == nullptr) return false;
        if (!std::equal(data, data + length, fileCopy.begin()) && !Correct(offset, data, length)) return false;
        offset += length;
        ShowProgress();
    }
    return true;
}

std::uint16_t BlockTransfer::NextLength(std::uint32_t offset, std::uint32_t end)
{
    const auto longest = static_cast<std::uint16_t>(std::min<std::uint32_t>(blockLength_, end - offset));
    const std::uint16_t length = ChooseLength(start_ + offset, longest);
    if (length == 0) ui_.AddProgressLine("Too many answers still outstanding on the line");
    return length;
}

const std::uint8_t* BlockTransfer::TakeAnswer(std::uint32_t offset, std::uint16_t length,
                                              const std::vector<std::uint8_t>* fileCopy)
{
    const std::uint32_t address = start_ + offset;
    const auto request = BlockReadRequestData(address, length);
    // The copy an answer must agree with before it is taken.
    std::vector<std::uint8_t> candidate;
    if (fileCopy != nullptr) candidate = *fileCopy;
    int triesLeft = kTriesPerBlock;
    int unusable = 0;
    for (;;) {
        SendFrame(link_.activePort, msg::kBlockRead, request.data(), static_cast<std::uint16_t>(request.size()));
        NoteBlockRead(outstanding_, address, length);
        const BlockAnswer answer = WaitForBlock(address, length);
        if (LineDamaged()) damageSeen_ = true;

        if (answer == BlockAnswer::Timeout) {
            ui_.AddProgressLine("Timeout:No ack,retry.." + std::to_string(link_.parser.stats.framesSeen));
            --triesLeft;
            ++retries_;
            ShowProgress();
            ResetRxBuffer(link_.activePort);
            if (triesLeft > 0) continue;
            return nullptr;
        }
        if (answer == BlockAnswer::Data) {
            const std::uint8_t* data = link_.parser.replyBuffer.data() + 1;
            const bool secondCopyNeeded =
                fileCopy != nullptr || damageSeen_ || wrongLengthSeen_ || OthersOutstanding(address, length);
            if (!secondCopyNeeded) return data;
            if (candidate.size() == length && std::equal(data, data + length, candidate.begin())) return data;
            candidate.assign(data, data + length);
        } else if (answer == BlockAnswer::WrongLength) {
            wrongLengthSeen_ = true;
        }
        // Nothing taken: ask for the same block again, with fresh tries.
        if (++unusable > kMaxUnusableAnswers) {
            ui_.AddProgressLine(FormatText("No usable answer for the block at %06Xh", address));
            return nullptr;
        }
        triesLeft = kTriesPerBlock;
    }
}

BlockAnswer BlockTransfer::WaitForBlock(std::uint32_t address, std::uint16_t length)
{
    // WaitForReply, except that a late answer to an earlier request does not end it.
    link_.parser.stats.framesSeen = 0;
    link_.activePort->readChunkSize = waitCount_ >= 16 ? 128 : 10;
    const std::int64_t started = MonotonicMs();
    std::uint16_t count = waitCount_;
    bool tookCopyOfOurLength = false;
    for (;;) {
        if (!ReceiveReply(link_, msg::ReplyId(msg::kBlockRead), count)) {
            return tookCopyOfOurLength ? BlockAnswer::LateCopy : BlockAnswer::Timeout;
        }
        const std::uint32_t dataLength = link_.parser.replyLength - 1u;
        const std::uint8_t* data = link_.parser.replyBuffer.data() + 1;
        if (TakeLateBlockAnswer(outstanding_, data, dataLength, address, length)) {
            if (dataLength == length) tookCopyOfOurLength = true;
            const std::int64_t spent = MonotonicMs() - started;
            count = spent >= waitCount_ ? 0 : static_cast<std::uint16_t>(waitCount_ - spent);
            continue;
        }
        if (dataLength == length) {
            // No unanswered request for another address has this length, and
            // the bytes are no answered one's: it answers ours.
            TakeBlockAnswer(outstanding_, address, length, data);
            return BlockAnswer::Data;
        }
        // The device answered with a length nobody asked for. Whose answer it
        // was is only certain when ours is the one request outstanding.
        if (OnlyOutstanding(address, length)) TakeOutstanding(address, length);
        return BlockAnswer::WrongLength;
    }
}

std::uint16_t BlockTransfer::ChooseLength(std::uint32_t address, std::uint16_t longest) const
{
    std::uint32_t length = longest;
    while (length > 0) {
        // A read answered once is known by its bytes; only the others need a length of their own.
        const bool taken = std::any_of(outstanding_.begin(), outstanding_.end(), [&](const OutstandingBlockRead& o) {
            return o.count > 0 && o.answer.empty() && o.length == length && o.address != address;
        });
        if (!taken) return static_cast<std::uint16_t>(length);
        length = length > kLengthStep ? (length - 1) / kLengthStep * kLengthStep : 0;
    }
    return 0;
}

bool BlockTransfer::TakeOutstanding(std::uint32_t address, std::uint16_t length)
{
    for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
        if (it->address == address && it->length == length) {
            if (--it->count == 0) outstanding_.erase(it);
            return true;
        }
    }
    return false;
}

bool BlockTransfer::OnlyOutstanding(std::uint32_t address, std::uint16_t length) const
{
    return std::all_of(outstanding_.begin(), outstanding_.end(), [&](const OutstandingBlockRead& o) {
        return o.address == address && o.length == length;
    });
}

bool BlockTransfer::OthersOutstanding(std::uint32_t address, std::uint16_t length) const
{
    // Requests of an earlier transfer are still recognised by their length, and
    // copies of a read already answered by their bytes: neither makes every
    // block of this transfer be read twice.
    return std::any_of(outstanding_.begin(), outstanding_.end(), [&](const OutstandingBlockRead& o) {
        return !o.fromEarlierTransfer && o.answer.empty() && (o.address != address || o.length != length);
    });
}

bool BlockTransfer::LineDamaged() const
{
    const LinkStats& s = link_.parser.stats;
    return s.ecks != 0 || s.ea0 != 0 || s.elen != 0;
}

bool BlockTransfer::Store(const std::uint8_t* data, std::uint16_t length)
{
    if (std::fseek(file_, static_cast<long>(stored_), SEEK_SET) != 0 || std::fwrite(data, 1, length, file_) != length) {
        ui_.AddProgressLine("Write to " + fileName_ + " failed!");
        return false;
    }
    if (grid_ != nullptr) grid_->AppendLogGrid(data, length / static_cast<std::uint32_t>(kSbpRecordSize));
    stored_ += length;
    ui_.AddProgressLine(FormatText("(%d/%d)", static_cast<int>(stored_), static_cast<int>(total_)));
    return true;
}

bool BlockTransfer::Correct(std::uint32_t offset, const std::uint8_t* data, std::uint16_t length)
{
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 || std::fwrite(data, 1, length, file_) != length) {
        ui_.AddProgressLine("Write to " + fileName_ + " failed!");
        return false;
    }
    if (grid_ != nullptr) {
        grid_->ReplaceLogGridRecords(offset / static_cast<std::uint32_t>(kSbpRecordSize), data,
                                     length / static_cast<std::uint32_t>(kSbpRecordSize));
    }
    ui_.AddProgressLine(FormatText("Read again differently: corrected %u bytes at %06Xh", static_cast<unsigned>(length),
                               static_cast<unsigned>(start_ + offset)));
    return true;
}

bool BlockTransfer::ReadBack(std::uint32_t offset, std::uint16_t length, std::vector<std::uint8_t>& bytes)
{
    bytes.assign(length, 0);
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        ui_.AddProgressLine("Reading back " + fileName_ + " failed!");
        return false;
    }
    return true;
}

void BlockTransfer::ShowProgress()
{
    link_.uartGauge.progress = stored_ - begin_;
    ShowGaugeState(ui_, link_.uartGauge);
    // On a fast line each block's wait ends before the wait itself lets the
    // front end in: so between blocks too, every 100 ms of the transfer. The
    // window repaints; on the command line Ctrl+C stops the transfer here.
    if (const std::int64_t now = MonotonicMs(); now - lastPumpMs_ >= kPumpIntervalMs) {
        lastPumpMs_ = now;
        ui_.PumpMessages();
    }
}

}  // namespace

std::array<std::uint8_t, 6> BlockReadRequestData(std::uint32_t address, std::uint16_t length)
{
    return {static_cast<std::uint8_t>(address),       static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24),
            static_cast<std::uint8_t>(length),        static_cast<std::uint8_t>(length >> 8)};
}

std::uint16_t LogWaitCount(std::int32_t logBlockSize)
{
    const std::int32_t count = logBlockSize / 4096 * 250;
    if (count < kTrackDownloadWaitCount) return kTrackDownloadWaitCount;
    return count > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
}

std::uint32_t FirstPercentPoints(std::uint32_t points, std::uint32_t percent)
{
    return points * percent / 100u;
}

std::string DownloadSummary(std::uint32_t bytesStored, std::int64_t elapsedMs, std::uint8_t retries,
                            const LinkStats& stats, std::uint32_t cum)
{
    const std::int64_t b = bytesStored;
    const std::int64_t ms = elapsedMs < 0 ? 0 : elapsedMs;
    char text[256];
    std::snprintf(text, sizeof text,
                  "===Summary===\r\n%dKB,%d.%01dsec,%d.%01dKBPS,rty%d,Ecks=%d,Ea0=%d,Elen=%d cum=%08xh\r\n",
                  static_cast<int>(b / 1000), static_cast<int>(ms / 1000), static_cast<int>(ms % 1000 / 100),
                  static_cast<int>(b / (ms + 1)), static_cast<int>(b * 10 / (ms + 1) % 10), retries, stats.ecks,
                  stats.ea0, stats.elen, static_cast<unsigned>(cum));
    return text;
}

DownloadResult BlockDownload(Session& session, DownloadKind kind, const std::string& fileName, LogGrid* grid)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return DownloadResult::Refused;
    Frontend& ui = session.ui;
    Link& link = session.link;
    const bool log = kind == DownloadKind::Log;

    if (log && session.deviceInfo.logPoints == 0) {
        ui.ShowMessage("No log data!");
        return DownloadResult::NoLogData;
    }
    if (!procedure.PortOpen()) return DownloadResult::NoPort;
    std::error_code ec;
    if (std::filesystem::exists(PathOf(fileName), ec)) {
        const bool overwrite = ui.AskYesNo(fileName + " exists!\r\nOverwrite?");
        ui.PumpMessages();
        if (!overwrite) return DownloadResult::Declined;
    }
    // The blocks go to a file beside fileName, which replaces it only once the
    // transfer is complete: a failed transfer leaves the old file as it was.
    // Read as well as written: blocks stored are read back when the line turns out to damage frames.
    WholeFileWriter writer;
    std::string reason;
    if (!writer.Open(fileName, reason)) {
        ui.AddProgressLine("Create file " + fileName + " failed: " + reason);
        ui.ShowMessage("Create file " + fileName + " failed!");
        return DownloadResult::CreateFailed;
    }
    std::FILE* file = writer.File();

    const std::uint32_t start = log ? kLogStartAddress : kTrackStartAddress;
    const std::uint32_t total =
        log ? static_cast<std::uint32_t>(session.deviceInfo.logPoints) * static_cast<std::uint32_t>(kSbpRecordSize)
            : kTrackMemoryBytes;
    const auto blockLength =
        static_cast<std::uint16_t>(log ? std::clamp<std::int32_t>(session.logBlockSize, 1, 0xFFFF) : kTrackDownloadBlockSize);
    const std::uint16_t waitCount = log ? LogWaitCount(session.logBlockSize) : kTrackDownloadWaitCount;
    LogGrid ownGrid;
    if (log && grid == nullptr) grid = &ownGrid;

    ResetRxBuffer(link.activePort);
    // Half a frame left from before can never complete correctly; let the parser hunt afresh.
    link.parser.state = 0;
    for (OutstandingBlockRead& o : session.outstandingBlockReads) o.fromEarlierTransfer = true;
    ui.AddProgressLine(".........");
    ResetLinkStats(link);
    procedure.ShowHourglass();
    const std::int64_t startMs = MonotonicMs();
    ResetRxBuffer(link.activePort);
    ui.AddProgressLine(FormatText("Start downloading(%d bytes)...", static_cast<int>(total)));
    link.uartGauge.maximum = total;
    link.uartGauge.progress = 0;
    link.uartGauge.tag = 0;
    ShowGaugeState(ui, link.uartGauge);
    if (log) grid->ResetLogGrid(total / static_cast<std::uint32_t>(kSbpRecordSize));

    BlockTransfer transfer(session, file, fileName, log ? grid : nullptr, start, 0, total, blockLength, waitCount);
    const bool complete = transfer.Run();

    const bool closed = complete && writer.Commit(reason);
    if (!closed && complete) ui.AddProgressLine("Write to " + fileName + " failed: " + reason);
    writer.Discard();
    const std::int64_t elapsed = MonotonicMs() - startMs;
    if (log) session.logByteSum = grid->LogByteSum();
    const std::string summary =
        DownloadSummary(transfer.Stored(), elapsed, transfer.Retries(), link.parser.stats, session.logByteSum);
    AddLines(ui, summary, false);
    const bool done = complete && closed;
    if (!done) {
        ui.AddProgressLine(log ? "Failed to download log data!" : "Failed to download TRK data!");
        ui.ShowMessage(log ? "Download failed!" : "KR29 TRK Download failed!");
    }
    AddLines(ui, summary, true);
    link.uartGauge.tag = 1;
    return done ? DownloadResult::Complete : DownloadResult::Failed;
}

DownloadResult DownloadFirstPercent(Session& session, const std::string& fileName, LogGrid* grid,
                                    std::uint32_t percent)
{
    const std::int32_t kept = session.deviceInfo.logPoints;
    session.deviceInfo.logPoints =
        static_cast<std::int32_t>(FirstPercentPoints(static_cast<std::uint32_t>(kept), percent));
    const DownloadResult result = BlockDownload(session, DownloadKind::Log, fileName, grid);
    session.deviceInfo.logPoints = kept;
    return result;
}

bool ReadLogRange(Session& session, std::FILE* file, const std::string& fileName, std::uint32_t begin,
                  std::uint32_t end, LogRangeTally& tally)
{
    Link& link = session.link;
    const auto blockLength = static_cast<std::uint16_t>(std::clamp<std::int32_t>(session.logBlockSize, 1, 0xFFFF));
    ResetRxBuffer(link.activePort);
    // As for a whole download: half a frame from before never completes, and
    // requests of earlier reads are told apart by their length.
    link.parser.state = 0;
    for (OutstandingBlockRead& o : session.outstandingBlockReads) o.fromEarlierTransfer = true;
    link.uartGauge.maximum = end - begin;
    link.uartGauge.progress = 0;
    link.uartGauge.tag = 0;
    ShowGaugeState(session.ui, link.uartGauge);

    BlockTransfer transfer(session, file, fileName, nullptr, kLogStartAddress, begin, end, blockLength,
                           LogWaitCount(session.logBlockSize));
    const bool complete = transfer.Run();
    tally.bytes += transfer.Stored();
    tally.retries = static_cast<std::uint8_t>(tally.retries + transfer.Retries());
    link.uartGauge.tag = 1;
    return complete;
}

}  // namespace kr29
