// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/track_upload.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "device/device_procedure.h"
#include "link/link_frame.h"
#include "link/serial_port.h"
#include "platform/find_file.h"
#include "base/whole_file.h"

namespace kr29 {
namespace {

// Passed to WaitForReply as the wait for each sector's acknowledgement; kWriteWait below is the
// same for each written block.
constexpr std::uint16_t kEraseWait = 5000;
constexpr std::uint16_t kWriteWait = 600;
constexpr int kAttempts = 3;
constexpr int kRetryPauseMs = 250;

// Writes value least significant byte first: 0x4000 becomes 00 40 00 00 in out[0..3]. out must
// have room for four bytes.
void PutU32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The caller holds the lock.
EraseOutcome EraseQuarterLocked(DeviceProcedure& procedure, Session& session, int quarter)
{
    Frontend& ui = session.ui;
    Link& link = session.link;
    PumpMessages(ui);
    if (!procedure.PortOpen("COM port access error")) return EraseOutcome::NoPort;
    // A No returns before any sector of this quarter is sent an erase.
    if (!ui.AskYesNo("Clear Trk data?")) return EraseOutcome::Declined;
    ui.AddProgressLine("Clearing Trk data...");
    procedure.ShowHourglass();
    ResetRxBuffer(link.activePort);

    // Quarter 1 starts at 16384, and its four sectors are erased at 16384, 20480, 24576 and 28672.
    std::uint32_t address = static_cast<std::uint32_t>(quarter) * kTrackQuarterSize;
    for (int sector = 0; sector < 4; ++sector, address += kTrackSectorSize) {
        std::uint8_t data[4];
        PutU32(data, address);
        bool acked = false;
        // Each sector gets up to kAttempts sends; if one still goes unanswered, the quarter stops
        // there, and sectors already erased stay erased.
        for (int attempt = 0; attempt < kAttempts && !acked; ++attempt) {
            SendFrame(link.activePort, msg::kTrackErase, data, sizeof data);
            acked = WaitForReply(link, msg::kAck, kEraseWait);
        }
        if (!acked) {
            ui.ShowMessage(" Erase Track:No ack!,retry faield ");
            return EraseOutcome::Failed;
        }
    }
    return EraseOutcome::Erased;
}

// Flash only clears bits when written: where a quarter was not erased, the
// device ends up with the old data ANDed with the image.
std::string NotErasedWarning(const std::array<EraseOutcome, kTrackQuarterCount>& outcomes)
{
    // Lists the quarters not erased: outcomes {Erased, Declined, Erased, Failed} give "1, 3", and
    // all Erased gives an empty string, which means no warning.
    std::string quarters;
    for (int q = 0; q < kTrackQuarterCount; ++q) {
        if (outcomes[static_cast<std::size_t>(q)] == EraseOutcome::Erased) continue;
        quarters += (quarters.empty() ? "" : ", ") + std::to_string(q);
    }
    if (quarters.empty()) return {};
    return "Warning: track memory quarter " + quarters +
           " not erased; the device will not hold the image there (flash only clears bits)";
}

std::array<EraseOutcome, kTrackQuarterCount> EraseAllLocked(DeviceProcedure& procedure, Session& session)
{
    // Every quarter is asked and erased in turn; an earlier Declined, NoPort or Failed does not
    // skip the later ones.
    std::array<EraseOutcome, kTrackQuarterCount> outcomes{};
    for (int q = 0; q < kTrackQuarterCount; ++q)
        outcomes[static_cast<std::size_t>(q)] = EraseQuarterLocked(procedure, session, q);
    return outcomes;
}

UploadResult WriteImageLocked(DeviceProcedure& procedure, Session& session, const std::vector<std::uint8_t>& image)
{
    Frontend& ui = session.ui;
    Link& link = session.link;
    // The size is checked here as well because WriteTrackImage passes a caller's image straight
    // in, without LoadTrackUploadImage.
    if (image.size() != kTrackMemorySize) {
        ui.ShowMessage("Load trk file(64K bin) file size error!");
        return UploadResult::SizeError;
    }
    // Declined or failed quarters do not stop the upload.
    const std::array<EraseOutcome, kTrackQuarterCount> erased = EraseAllLocked(procedure, session);
    // The port is checked again after the four questions and erases, before any block is written.
    if (!procedure.PortOpen()) return UploadResult::NoPort;
    if (const std::string warning = NotErasedWarning(erased); !warning.empty()) ui.AddProgressLine(warning);
    procedure.ShowHourglass();
    ResetRxBuffer(link.activePort);
    char line[64];
    std::snprintf(line, sizeof line, "Start uploading(%d bytes)...", static_cast<int>(kTrackMemorySize));
    ui.AddProgressLine(line);

    std::uint32_t address = 0;
    std::size_t remaining = kTrackMemorySize;
    std::size_t sent = 0;
    // Each frame payload is a 4-byte address, a 2-byte length (low byte first), then up to
    // kTrackBlockSize image bytes.
    std::uint8_t data[6 + kTrackBlockSize];
    while (remaining != 0) {
        // 65536 bytes make 1365 full blocks of 48 (65520 bytes) and a last block of 16, so 1366
        // frames in all.
        const std::uint16_t n = static_cast<std::uint16_t>(remaining < kTrackBlockSize ? remaining : kTrackBlockSize);
        PutU32(data, address);
        data[4] = static_cast<std::uint8_t>(n & 0xFF);
        data[5] = static_cast<std::uint8_t>(n >> 8);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(sent), n, data + 6);

        bool acked = false;
        // The device's ack ends the attempts at once; after a timeout the loop pauses before
        // sending the same frame again.
        for (int attempt = 1; attempt <= kAttempts && !acked; ++attempt) {
            SendFrame(link.activePort, msg::kTrackWrite, data, static_cast<std::uint16_t>(n + 6));
            acked = WaitForReply(link, msg::kAck, kWriteWait);
            if (acked) break;
            ui.AddProgressLine("Timeout:No ack");
            // Without dispatching: nothing else may reach the port in between.
            if (attempt < kAttempts) SleepMs(kRetryPauseMs);
        }
        // An unanswered block ends the transfer with remaining non-zero, which is reported as
        // Failed below.
        if (!acked) break;

        address += n;
        sent += n;
        remaining -= n;
        // The progress shows bytes acknowledged so far, e.g. "(48/65536)" after the first block.
        std::snprintf(line, sizeof line, "(%d/%d)", static_cast<int>(sent), static_cast<int>(kTrackMemorySize));
        ui.AddProgressLine(line);
    }

    // The busy cursor is replaced whether the upload finished or not.
    procedure.ShowArrow();
    if (remaining != 0) {
        ui.AddProgressLine("Failed to upload TRK data!");
        ui.ShowMessage("KR29 TRK Upload  failed!");
        return UploadResult::Failed;
    }
    return UploadResult::Ok;
}

}  // namespace

EraseOutcome EraseTrackQuarter(Session& session, int quarter)
{
    DeviceProcedure procedure(session);
    // The lock is taken before the quarter is checked, so a held port reports Refused even for a
    // bad quarter; a quarter outside 0 to 3 gives Failed without asking.
    if (procedure.Refused()) return EraseOutcome::Refused;
    if (quarter < 0 || quarter >= kTrackQuarterCount) return EraseOutcome::Failed;
    return EraseQuarterLocked(procedure, session, quarter);
}

std::array<EraseOutcome, kTrackQuarterCount> EraseTrackMemory(Session& session)
{
    std::array<EraseOutcome, kTrackQuarterCount> outcomes;
    // When the lock is refused, every quarter reports Refused and nothing is erased.
    outcomes.fill(EraseOutcome::Refused);
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return outcomes;
    return EraseAllLocked(procedure, session);
}

UploadResult LoadTrackUploadImage(Frontend& ui, const std::string& fileName, std::vector<std::uint8_t>& image)
{
    if (const int loaded = LoadWholeFile(fileName, image); loaded != kLoadOk) {
        // On failure the image is emptied, so the caller never keeps a partial or wrong-sized
        // file.
        image.clear();
        AddLoadProblemLine(ui, fileName, loaded);
        ui.ShowMessage("Load trk file(64K bin) failed!");
        return UploadResult::LoadFailed;
    }
    if (image.size() != kTrackMemorySize) {
        image.clear();
        ui.ShowMessage("Load trk file(64K bin) file size error!");
        return UploadResult::SizeError;
    }
    return UploadResult::Ok;
}

UploadResult WriteTrackImage(Session& session, const std::vector<std::uint8_t>& image)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return UploadResult::Refused;
    return WriteImageLocked(procedure, session, image);
}

std::string FindTrackUploadImage(const std::string& directory)
{
    return FindFileIgnoringCase(directory, kTrackUploadImageName);
}

UploadResult UploadTrackImage(Session& session, const std::string& fileName)
{
    // One lock covers both the load and the write, so a file that fails to load or has the wrong
    // size returns before any erase question.
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return UploadResult::Refused;
    // The image lives until the upload ends, whichever way that is.
    std::vector<std::uint8_t> image;
    const UploadResult result = LoadTrackUploadImage(session.ui, fileName, image);
    if (result != UploadResult::Ok) return result;
    return WriteImageLocked(procedure, session, image);
}

}  // namespace kr29
