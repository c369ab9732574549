// SPDX-License-Identifier: GPL-3.0-or-later
#include "geotag/geotag.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <mutex>
#include <set>

#include "base/file_names.h"
#include "base/side_thread.h"
#include "base/fixed_text.h"
#include "base/text_format.h"
#include "base/whole_file.h"
#include "geotag/photo_metadata.h"
#include "geotag/photo_time.h"
#include "platform/file_lock.h"
#include "platform/whole_file_writer.h"

namespace kr29 {

namespace {

namespace fs = std::filesystem;

// Photos done at once (see RunGeotag).
constexpr std::size_t kGeotagWorkers = 4;

// A photo whole, whatever its size (raw files pass the log reader's limit).
bool ReadPhotoBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (ExistsButNotRegularFile(path)) {
        error = "not a regular file";
        return false;
    }
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        error = "cannot be opened";
        return false;
    }
    std::uint8_t block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "reading failed";
    return !failed;
}

// A JPEG cut short: its segments run past the end, or its image data has no end
// marker. (Exiv2 reads the metadata of such a file and would write it back.)
bool IsTruncatedJpeg(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    std::size_t at = 2;
    while (true) {
        if (at + 4 > bytes.size() || bytes[at] != 0xFF) return true;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
        } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
        } else if (marker == 0xDA) {
            break;
        } else {
            at += 2 + static_cast<std::size_t>((bytes[at + 2] << 8) | bytes[at + 3]);
        }
    }
    // In the image data a 0xFF byte is followed by 0x00 or a restart marker,
    // so the first FF D9 after the scan starts is its end; a file that ends
    // in one has it (the usual case, answered without a look at the rest).
    const std::uint8_t* p = bytes.data() + at + 2;
    const std::uint8_t* const end = bytes.data() + bytes.size();
    if (end - p >= 2 && end[-2] == 0xFF && end[-1] == 0xD9) return false;
    while (end - p >= 2) {
        const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p - 1));
        if (ff == nullptr) break;
        p = static_cast<const std::uint8_t*>(ff);
        if (p[1] == 0xD9) return false;
        ++p;
    }
    return true;
}

bool IsSkippedInFolder(const fs::path& path)
{
    const std::string name = TextOf(path.filename());
    if (name.empty() || name[0] == '.') return true;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const auto endsWith = [&lower](std::string_view end) {
        return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".xmp") || endsWith(kTemporaryFileSuffix);
}

// A file nobody may write to: the user keeps it as it is. (A rename in its
// folder would replace it all the same on Linux; on Windows the read-only
// attribute stops the rename.)
bool IsReadOnly(const std::string& path)
{
    std::error_code ec;
    const fs::perms perms = fs::status(PathOf(path), ec).permissions();
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return !ec && perms != fs::perms::unknown && (perms & kWrite) == fs::perms::none;
}

// Writes bytes over path whole (through a link, to the file it leads to),
// keeping its permissions and, with keepTime, its modification time.
bool ReplacePhoto(const std::string& path, const std::vector<std::uint8_t>& bytes, bool keepTime, std::string& error)
{
    std::error_code ec;
    const fs::path target = PathOf(path);
    const bool existed = fs::exists(target, ec);
    const fs::file_time_type mtime = existed ? fs::last_write_time(target, ec) : fs::file_time_type();
    const bool haveTime = existed && !ec;
    WholeFileWriter writer;
    if (!writer.Open(path, error) || !writer.Write(bytes.data(), bytes.size(), error)) return false;
    // The folder is flushed once, when the run's photos are written.
    if (!writer.Commit(error, WholeFileWriter::FolderFlush::Later)) return false;
    if (keepTime && haveTime) fs::last_write_time(target, mtime, ec);
    return true;
}

// The photo's time in UTC and where its zone came from. False with the reason.
bool PhotoUtc(const PhotoMetadata& photo, const GeotagOptions& options, PhotoRow& row)
{
    const std::string original = photo.DateTimeOriginal();
    std::int64_t wallSeconds = 0;
    if (original.empty()) {
        row.reason = "no DateTimeOriginal";
        return false;
    }
    if (!ParseExifDateTime(original, wallSeconds)) {
        row.reason = "DateTimeOriginal unreadable: " + original;
        return false;
    }
    std::int64_t subMs = 0;
    if (!ParseSubSeconds(photo.SubSecTimeOriginal(), subMs)) subMs = 0;
    const std::int64_t wallMs = wallSeconds * 1000 + subMs;
    row.cameraTime = WallTimeText(wallMs);
    const std::int64_t trueWallMs = wallMs - options.offsetMs;
    std::string offsetText = photo.OffsetTimeOriginal();
    while (!offsetText.empty() && (offsetText.back() == '\0' || offsetText.back() == ' ')) offsetText.pop_back();
    std::int32_t offsetSeconds = 0;
    if (!offsetText.empty() && ParseUtcOffset(offsetText, offsetSeconds)) {
        row.utcMs = trueWallMs - static_cast<std::int64_t>(offsetSeconds) * 1000;
        row.zone = offsetText + " (photo)";
    } else if (options.hasCameraZone) {
        row.utcMs = WallToUtcMs(trueWallMs, options.cameraZone);
        row.zone = options.cameraZone.name + " (camera zone)";
    } else {
        row.utcMs = WallToUtcMsMachineZone(trueWallMs);
        row.zone = "machine zone";
    }
    row.hasUtc = true;
    return true;
}

// One photo: its row, and its new bytes written unless a dry run. realPath
// is where its links lead.
void GeotagPhoto(const std::string& path, const std::string& realPath, const GeotagOptions& options,
                 const std::vector<GeoFix>& track, PhotoMetadata& photo, PhotoRow& row)
{
    row.path = path;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadPhotoBytes(path, bytes, error) || !photo.Read(bytes, error)) {
        row.outcome = PhotoOutcome::Failed;
        row.reason = error;
        return;
    }
    if (IsTruncatedJpeg(bytes)) {
        row.outcome = PhotoOutcome::Failed;
        row.reason = "truncated JPEG";
        return;
    }
    row.outcome = PhotoOutcome::NoPosition;
    if (!PhotoUtc(photo, options, row)) return;
    const Placement placement = PlaceAt(track, row.utcMs, options.maxGapMs, options.maxExtMs);
    if (placement.result != PlaceResult::Found) {
        row.reason = PlacementReason(placement);
        return;
    }
    row.fix = placement.fix;
    row.beyondTrackMs = placement.beyondMs;
    row.sidecar = !photo.RewritableInPlace(realPath);
    std::vector<std::uint8_t> sidecarBytes;
    // A photo reached through a link keeps its sidecar beside the file itself.
    const std::string sidecarName = row.sidecar ? SidecarName(realPath) : std::string();
    bool hasPosition = false;
    if (row.sidecar) {
        std::error_code ec;
        if (fs::exists(PathOf(sidecarName), ec) &&
            (!ReadPhotoBytes(sidecarName, sidecarBytes, error) || !SidecarHasPosition(sidecarBytes, hasPosition, error))) {
            row.outcome = PhotoOutcome::Failed;
            row.reason = sidecarName + ": " + error;
            return;
        }
    }
    // A position in the file counts for a raw too: a converter shows the
    // sidecar's over it, so a sidecar of ours would hide the camera's own.
    hasPosition = hasPosition || photo.HasPosition();
    if (hasPosition && !options.overwrite) {
        row.outcome = PhotoOutcome::HasPosition;
        row.reason = "has a position already";
        return;
    }
    if (IsReadOnly(row.sidecar ? sidecarName : realPath)) {
        row.outcome = PhotoOutcome::Failed;
        row.reason = row.sidecar ? sidecarName + ": read-only" : std::string("read-only");
        return;
    }
    row.outcome = PhotoOutcome::Tagged;
    if (options.dryRun) return;
    std::vector<std::uint8_t> written;
    const bool ok = row.sidecar ? MakeSidecar(sidecarBytes, row.fix, written, error) &&
                                      ReplacePhoto(sidecarName, written, false, error)
                                : photo.WriteGps(row.fix, written, error) && ReplacePhoto(realPath, written, true, error);
    if (!ok) {
        row.outcome = PhotoOutcome::Failed;
        row.reason = "not written: " + error;
    }
}

// A photo as named, and the file behind it (where its links lead).
struct PhotoFile {
    std::string name;
    std::string real;
};

// The photos names stand for, each file once however often it is named
// (itself, through its folder, through a link): two workers never write one
// file. The first name counts.
std::vector<PhotoFile> ListPhotoFiles(const std::vector<std::string>& names)
{
    std::vector<std::string> listed;
    for (const std::string& name : names) {
        std::error_code ec;
        if (!fs::is_directory(PathOf(name), ec)) {
            listed.push_back(name);
            continue;
        }
        std::vector<std::string> inFolder;
        for (fs::directory_iterator it(PathOf(name), ec), end; !ec && it != end; it.increment(ec))
            if (!IsSkippedInFolder(it->path()) && !it->is_directory(ec)) inFolder.push_back(TextOf(it->path()));
        std::sort(inFolder.begin(), inFolder.end());
        listed.insert(listed.end(), inFolder.begin(), inFolder.end());
    }
    std::vector<PhotoFile> photos;
    std::set<fs::path> seen;
    for (const std::string& name : listed) {
        std::error_code ec;
        fs::path key = fs::weakly_canonical(PathOf(name), ec);
        if (ec) key = fs::absolute(PathOf(name), ec).lexically_normal();
        if (!seen.insert(key).second) continue;
        std::string error;
        std::string real = FileBehindLinks(name, error);
        photos.push_back({name, real.empty() ? name : std::move(real)});
    }
    return photos;
}

}  // namespace

std::vector<std::string> ListPhotos(const std::vector<std::string>& names)
{
    std::vector<std::string> photos;
    for (const PhotoFile& photo : ListPhotoFiles(names)) photos.push_back(photo.name);
    return photos;
}

bool OffsetFromSyncPhoto(const std::string& photo, const std::string& trueTime, std::int64_t& offsetMs,
                         std::string& error)
{
    std::int64_t trueSeconds = 0;
    if (!ParseTimeOfDay(trueTime, trueSeconds)) {
        error = "not a time of day (HH:MM:SS): " + trueTime;
        return false;
    }
    std::vector<std::uint8_t> bytes;
    PhotoMetadata metadata;
    std::string reason;
    std::int64_t wallSeconds = 0;
    std::int64_t subMs = 0;
    if (!ReadPhotoBytes(photo, bytes, reason) || !metadata.Read(bytes, reason)) {
        error = photo + ": " + reason;
        return false;
    }
    if (!ParseExifDateTime(metadata.DateTimeOriginal(), wallSeconds)) {
        error = photo + ": no readable DateTimeOriginal";
        return false;
    }
    if (!ParseSubSeconds(metadata.SubSecTimeOriginal(), subMs)) subMs = 0;
    offsetMs = SyncOffsetMs(wallSeconds * 1000 + subMs, trueSeconds);
    return true;
}

std::string FileUrl(const std::string& path)
{
    std::error_code ec;
    std::string absolute = TextOf(fs::absolute(PathOf(path), ec).lexically_normal());
    if (ec) absolute = path;
    for (char& c : absolute)
        if (c == '\\') c = '/';
    std::string url = absolute.empty() || absolute[0] != '/' ? "file:///" : "file://";
    for (const char c : absolute) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == ':')
            url += c;
        else
            url += FormatText("%%%02X", b);
    }
    return url;
}

std::vector<ReportPhoto> GeotaggedPhotos(const std::vector<std::string>& names)
{
    std::vector<ReportPhoto> found;
    PhotoMetadata metadata;
    for (const PhotoFile& file : ListPhotoFiles(names)) {
        const std::string& path = file.name;
        std::vector<std::uint8_t> bytes;
        std::string error;
        ReportPhoto photo;
        if (!ReadPhotoBytes(path, bytes, error) || !metadata.Read(bytes, error)) continue;
        // A photo tagged in a sidecar is where its sidecar says, as a raw
        // converter shows it; else where its own tags say.
        std::vector<std::uint8_t> sidecar;
        const bool inSidecar = !metadata.RewritableInPlace(file.real) &&
                               ReadPhotoBytes(SidecarName(file.real), sidecar, error) &&
                               SidecarPosition(sidecar, photo.latitude, photo.longitude);
        if (!inSidecar && !metadata.Position(photo.latitude, photo.longitude)) continue;
        photo.name = TextOf(PathOf(path).filename());
        std::int64_t wallSeconds = 0;
        std::int64_t subMs = 0;
        if (ParseExifDateTime(metadata.DateTimeOriginal(), wallSeconds)) {
            if (!ParseSubSeconds(metadata.SubSecTimeOriginal(), subMs)) subMs = 0;
            photo.time = WallTimeText(wallSeconds * 1000 + subMs);
        }
        photo.url = FileUrl(path);
        found.push_back(std::move(photo));
    }
    return found;
}

std::string CameraZoneText(const GeotagOptions& options)
{
    return options.hasCameraZone ? options.cameraZone.name : std::string("machine zone");
}

std::string PositionText(const GeoFix& fix)
{
    return fixed_text::FixedText(std::fabs(fix.latitude), 7) + (fix.latitude < 0 ? " S, " : " N, ") +
           fixed_text::FixedText(std::fabs(fix.longitude), 7) + (fix.longitude < 0 ? " W, " : " E, ") +
           fixed_text::FixedText(fix.altitude, 1) + " m";
}

GeotagSummary RunGeotag(Frontend& ui, const GeotagOptions& options, const std::function<void(const PhotoRow&)>& onRow,
                        const std::function<bool()>& stop)
{
    GeotagSummary summary;
    std::vector<GeoFix> track;
    if (!LoadGeoTrack(options.logs, track, summary.error)) return summary;
    if (track.empty()) {
        summary.error = "no fix in the logs";
        return summary;
    }
    ui.AddProgressLine(FormatText("%zu fixes from %s to %s", track.size(), UtcTimeText(track.front().timeMs).c_str(),
                                  UtcTimeText(track.back().timeMs).c_str()));
    const std::vector<PhotoFile> photos = ListPhotoFiles(options.photos);
    // A photo's time goes mostly into waiting for the disk to take it (each is
    // flushed before its rename): several at once overlap those waits. The rows
    // still come in the photos' order, on the caller's thread; once stop says
    // so no further photo is started, and those started are finished whole.
    std::vector<PhotoRow> rows(photos.size());
    std::vector<char> finished(photos.size(), 0);
    std::mutex mutex;
    std::condition_variable rowDone;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::size_t workersLeft = std::min<std::size_t>(kGeotagWorkers, photos.size());
    std::vector<std::unique_ptr<SideThread>> workers;
    for (std::size_t w = workersLeft; w > 0; --w) {
        workers.push_back(std::make_unique<SideThread>([&] {
            // However the worker ends (even by an exception), the caller learns it.
            struct Leaving {
                std::mutex& mutex;
                std::condition_variable& rowDone;
                std::size_t& workersLeft;
                ~Leaving()
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    --workersLeft;
                    rowDone.notify_all();
                }
            } leaving{mutex, rowDone, workersLeft};
            PhotoMetadata metadata;
            while (!stopping) {
                const std::size_t i = next++;
                if (i >= photos.size()) break;
                // A photo that throws (no memory for a huge raw) fails alone.
                try {
                    GeotagPhoto(photos[i].name, photos[i].real, options, track, metadata, rows[i]);
                } catch (const std::bad_alloc&) {
                    rows[i].outcome = PhotoOutcome::Failed;
                    rows[i].reason = "out of memory";
                } catch (const std::exception& e) {
                    rows[i].outcome = PhotoOutcome::Failed;
                    rows[i].reason = e.what();
                }
                if (rows[i].path.empty()) rows[i].path = photos[i].name;
                const std::lock_guard<std::mutex> lock(mutex);
                finished[i] = 1;
                rowDone.notify_all();
            }
        }));
    }
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (!stopping && stop && stop()) {
            stopping = true;
            summary.interrupted = true;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            rowDone.wait(lock, [&] { return finished[i] != 0 || workersLeft == 0; });
            if (finished[i] == 0) break;  // never started: stopped before it
        }
        const PhotoRow& row = rows[i];
        ++summary.photos;
        switch (row.outcome) {
        case PhotoOutcome::Tagged: ++summary.tagged; break;
        case PhotoOutcome::NoPosition: ++summary.noPosition; break;
        case PhotoOutcome::HasPosition: ++summary.hadPosition; break;
        case PhotoOutcome::Failed: ++summary.failed; break;
        }
        if (onRow) onRow(row);
        ui.ShowGauge(GaugeId::Uart, static_cast<long>(i + 1), static_cast<long>(photos.size()));
    }
    for (const auto& worker : workers) {
        const std::string failure = worker->Join();
        if (!failure.empty() && summary.error.empty()) summary.error = failure;
    }
    // The renames of the photos written, one flush per folder.
    std::set<std::string> folders;
    for (std::size_t i = 0; i < photos.size() && !options.dryRun; ++i)
        if (finished[i] != 0 && rows[i].outcome == PhotoOutcome::Tagged)
            folders.insert(TextOf(PathOf(rows[i].sidecar ? SidecarName(photos[i].real) : photos[i].real).parent_path()));
    for (const std::string& folder : folders) SyncFolder(folder.empty() ? "." : folder);
    return summary;
}

}  // namespace kr29
