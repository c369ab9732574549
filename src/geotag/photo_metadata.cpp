// SPDX-License-Identifier: GPL-3.0-or-later
#include "geotag/photo_metadata.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include "base/text_format.h"

namespace kr29 {

namespace {

// The XMP toolkit's own state is shared by every thread: Exiv2 takes this
// lock around its use.
void LockXmp(void* mutex, bool lock)
{
    // Exiv2 calls this with lock true to take the mutex and false to release it.
    if (lock)
        static_cast<std::mutex*>(mutex)->lock();
    else
        static_cast<std::mutex*>(mutex)->unlock();
}

// Exiv2 says nothing on stderr (its warnings for odd files would break the
// command line's output); its XMP toolkit is set up once, with its lock, before
// any thread uses it.
void PrepareExiv2()
{
    // Both statics are shared by every caller; call_once runs the setup once even when the first
    // calls race.
    static std::once_flag once;
    static std::mutex xmpMutex;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, &xmpMutex);
    });
}

std::string TagText(const Exiv2::ExifData& exif, const char* key)
{
    // An absent tag and a tag with no values both give an empty string, so callers cannot tell
    // them apart.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return {};
    return it->toString();
}

// Degrees as degrees, minutes and seconds with four decimals (3 mm), so that
// nothing rounds up to 60.
Exiv2::URationalValue DegreesValue(double degrees)
{
    // The whole value is rounded once, in ten-thousandths of a second, before it is split, so
    // seconds cannot round up to 60. Example: 48.1234567 gives 1732444441, split into 48 degrees,
    // 7 minutes and 244441/10000 seconds. The sign is dropped; the reference letter carries it.
    const auto tenThousandths = static_cast<std::uint64_t>(std::llround(std::fabs(degrees) * 3600.0 * 10000.0));
    Exiv2::URationalValue value;
    value.value_.emplace_back(static_cast<std::uint32_t>(tenThousandths / 36000000), 1);
    value.value_.emplace_back(static_cast<std::uint32_t>(tenThousandths / 600000 % 60), 1);
    value.value_.emplace_back(static_cast<std::uint32_t>(tenThousandths % 600000), 10000);
    return value;
}

Exiv2::URationalValue OneRational(double number, std::uint32_t denominator)
{
    Exiv2::URationalValue value;
    // Example: altitude -12.3456 with denominator 1000 gives 12346/1000; the sign goes into
    // GPSAltitudeRef.
    value.value_.emplace_back(static_cast<std::uint32_t>(std::llround(std::fabs(number) * denominator)), denominator);
    return value;
}

void SetByte(Exiv2::ExifData& exif, const char* key, const char* bytes)
{
    // The text is parsed into the tag's byte values.
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::unsignedByte);
    value->read(bytes);
    // ExifData::add appends beside any datum of the same key, which is why ReplaceGps erases the
    // old tags before adding these.
    exif.add(Exiv2::ExifKey(key), value.get());
}

// The GPS tags of fix.
void AddGps(Exiv2::ExifData& exif, const GeoFix& fix)
{
    constexpr std::int64_t kDayMs = 86400000;
    SetByte(exif, "Exif.GPSInfo.GPSVersionID", "2 3 0 0");
    exif["Exif.GPSInfo.GPSLatitudeRef"] = fix.latitude < 0 ? "S" : "N";
    const Exiv2::URationalValue latitude = DegreesValue(fix.latitude);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = fix.longitude < 0 ? "W" : "E";
    const Exiv2::URationalValue longitude = DegreesValue(fix.longitude);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &longitude);
    SetByte(exif, "Exif.GPSInfo.GPSAltitudeRef", fix.altitude < 0 ? "1" : "0");
    const Exiv2::URationalValue altitude = OneRational(fix.altitude, 1000);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"), &altitude);

    // Floor division, so times before 1970 fall into the day before: -1 ms gives day -1 and inDay
    // 86399999, that is 23:59:59.999.
    const std::int64_t day = fix.timeMs >= 0 ? fix.timeMs / kDayMs : (fix.timeMs - kDayMs + 1) / kDayMs;
    const std::int64_t inDay = fix.timeMs - day * kDayMs;
    Exiv2::URationalValue stamp;
    stamp.value_.emplace_back(static_cast<std::uint32_t>(inDay / 3600000), 1);
    stamp.value_.emplace_back(static_cast<std::uint32_t>(inDay / 60000 % 60), 1);
    // Seconds kept to the millisecond, e.g. 56.789 s as 56789/1000.
    stamp.value_.emplace_back(static_cast<std::uint32_t>(inDay % 60000), 1000);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSTimeStamp"), &stamp);
    // The day count since the epoch becomes a civil date, written with colons as "YYYY:MM:DD".
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    exif["Exif.GPSInfo.GPSDateStamp"] =
        FormatText("%04d:%02u:%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()));
    exif["Exif.GPSInfo.GPSMapDatum"] = "WGS-84";
    exif["Exif.GPSInfo.GPSSpeedRef"] = "K";
    // Metres per second times 3.6 gives km/h, matching GPSSpeedRef "K": 10 m/s becomes 3600/100.
    const Exiv2::URationalValue speed = OneRational(fix.speed * 3.6, 100);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSSpeed"), &speed);
    exif["Exif.GPSInfo.GPSTrackRef"] = "T";
    const Exiv2::URationalValue track = OneRational(fix.course, 100);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSTrack"), &track);
}

// A GPSStatus of "V" (measurement void) describes no fix.
bool VoidStatus(const Exiv2::ExifData& exif)
{
    const std::string status = TagText(exif, "Exif.GPSInfo.GPSStatus");
    return !status.empty() && status[0] == 'V';
}

// The tags of fix put in place of those of the same keys in exif; its other
// GPS tags (a compass's GPSImgDirection, say) stay. A void GPSStatus goes:
// it would declare the new position void.
void ReplaceGps(Exiv2::ExifData& exif, const GeoFix& fix)
{
    // The new tags are built apart so that their keys can be matched against the photo's.
    Exiv2::ExifData ours;
    AddGps(ours, fix);
    const bool voidStatus = VoidStatus(exif);
    // Every datum of a key the new set has is erased, duplicates included, so only the new values
    // remain.
    for (auto it = exif.begin(); it != exif.end();) {
        if (ours.findKey(Exiv2::ExifKey(it->key())) != ours.end() ||
            (voidStatus && it->key() == "Exif.GPSInfo.GPSStatus"))
            it = exif.erase(it);
        else
            ++it;
    }
    for (const Exiv2::Exifdatum& datum : ours) exif.add(datum);
}

// Degrees, minutes and seconds rationals with their reference letter.
bool ReadDegrees(const Exiv2::ExifData& exif, const char* key, const char* refKey, char negative, double& degrees)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    // Exactly three rationals are required, and any zero denominator rejects the tag.
    if (it == exif.end() || it->count() != 3) return false;
    double value = 0;
    double unit = 1;
    // unit runs 1, 60, 3600 for degrees, minutes and seconds: 48/1, 7/1 and 244441/10000 give
    // 48.1234567.
    for (long i = 0; i < 3; ++i, unit *= 60) {
        const Exiv2::Rational r = it->toRational(i);
        if (r.second == 0) return false;
        value += static_cast<double>(r.first) / r.second / unit;
    }
    const std::string ref = TagText(exif, refKey);
    // Only the reference's first letter counts; a missing reference leaves the value positive.
    degrees = !ref.empty() && ref[0] == negative ? -value : value;
    return true;
}

bool ExifPosition(const Exiv2::ExifData& exif, double& latitude, double& longitude)
{
    // A void status hides any coordinates; latitude may already be set when reading the longitude
    // then fails.
    return !VoidStatus(exif) &&
           ReadDegrees(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S', latitude) &&
           ReadDegrees(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W', longitude);
}

std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder, so "a.b/photo" has no extension and
    // "photo." has an empty one.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
}

// Data only a camera raw carries: a maker note (undecoded, or decoded into
// its maker's group), DNG tags.
bool HasRawData(const Exiv2::ExifData& exif)
{
    // Any maker note, maker group or DNG tag marks a TIFF as raw, which RewritableInPlace then
    // refuses.
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string key = datum.key();
        if (key == "Exif.Photo.MakerNote" || key.rfind("Exif.MakerNote.", 0) == 0 ||
            key.rfind("Exif.Image.DNG", 0) == 0 || Exiv2::ExifTags::isMakerGroup(datum.groupName()))
            return true;
    }
    return false;
}

void CopyOut(Exiv2::BasicIo& io, std::vector<std::uint8_t>& out)
{
    out.resize(io.size());
    io.seek(0, Exiv2::BasicIo::beg);
    // A shorter read throws, so a partial copy never counts as written; an empty io gives an empty
    // out without reading.
    const long read = out.empty() ? 0 : io.read(out.data(), static_cast<long>(out.size()));
    if (read != static_cast<long>(out.size())) throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
}

}  // namespace

// The Exiv2 image behind image_: null before a successful Read and after a failed one.
struct PhotoMetadata::Image {
    Exiv2::Image::AutoPtr image;
};

PhotoMetadata::PhotoMetadata() : image_(std::make_unique<Image>()) {}
PhotoMetadata::~PhotoMetadata() = default;

bool PhotoMetadata::Read(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    PrepareExiv2();
    // Cleared first, so after a failed Read every accessor returns empty or false instead of
    // showing the previous photo.
    image_->image.reset();
    if (bytes.empty()) {
        error = "empty file";
        return false;
    }
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        if (image.get() == nullptr) {
            error = "not a photo";
            return false;
        }
        image->readMetadata();
        image_->image.reset(image.release());
        return true;
    } catch (const Exiv2::AnyError& e) {
        // An unknown image type gives a plain "not a photo"; other Exiv2 errors keep their
        // message.
        error = e.code() == Exiv2::kerMemoryContainsUnknownImageType ? std::string("not a photo")
                                                                      : std::string("not a photo: ") + e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

std::string PhotoMetadata::DateTimeOriginal() const
{
    return image_->image.get() != nullptr ? TagText(image_->image->exifData(), "Exif.Photo.DateTimeOriginal") : std::string();
}

std::string PhotoMetadata::SubSecTimeOriginal() const
{
    return image_->image.get() != nullptr ? TagText(image_->image->exifData(), "Exif.Photo.SubSecTimeOriginal") : std::string();
}

std::string PhotoMetadata::OffsetTimeOriginal() const
{
    return image_->image.get() != nullptr ? TagText(image_->image->exifData(), "Exif.Photo.OffsetTimeOriginal") : std::string();
}

bool PhotoMetadata::HasPosition() const
{
    // The coordinates are read and discarded; a void GPSStatus or malformed tags count as no
    // position.
    double latitude = 0;
    double longitude = 0;
    return Position(latitude, longitude);
}

bool PhotoMetadata::Position(double& latitude, double& longitude) const
{
    return image_->image.get() != nullptr && ExifPosition(image_->image->exifData(), latitude, longitude);
}

// True only for JPEG, PNG, WebP and TIFF whose extension matches the content, a TIFF only without
// raw data, and only when Exiv2 can write Exif into that type; every other case is false.
bool PhotoMetadata::RewritableInPlace(const std::string& path) const
{
    if (image_->image.get() == nullptr) return false;
    const int type = image_->image->imageType();
    const std::string extension = LowerExtension(path);
    bool ownExtension = false;
    if (type == Exiv2::ImageType::jpeg)
        ownExtension = extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif";
    else if (type == Exiv2::ImageType::png)
        ownExtension = extension == "png";
    else if (type == Exiv2::ImageType::webp)
        ownExtension = extension == "webp";
    else if (type == Exiv2::ImageType::tiff)
        ownExtension = (extension == "tif" || extension == "tiff") && !HasRawData(image_->image->exifData());
    return ownExtension && (image_->image->checkMode(Exiv2::mdExif) & Exiv2::amWrite) != 0;
}

bool PhotoMetadata::WriteGps(const GeoFix& fix, std::vector<std::uint8_t>& out, std::string& error)
{
    if (image_->image.get() == nullptr) {
        error = "not read";
        return false;
    }
    try {
        // The GPS tags are replaced in the image read, writeMetadata rewrites its io, and CopyOut
        // hands the whole new file to out.
        ReplaceGps(image_->image->exifData(), fix);
        image_->image->writeMetadata();
        CopyOut(image_->image->io(), out);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

namespace {

bool ReadSidecar(const std::vector<std::uint8_t>& existing, Exiv2::XmpData& xmp, std::string& error)
{
    PrepareExiv2();
    // No bytes means no sidecar yet: success with xmp left as it was; any other content must be an
    // XMP packet.
    if (existing.empty()) return true;
    try {
        Exiv2::Image::AutoPtr sidecar = Exiv2::ImageFactory::open(existing.data(), static_cast<long>(existing.size()));
        if (sidecar.get() == nullptr || sidecar->imageType() != Exiv2::ImageType::xmp) {
            error = "the sidecar is no XMP packet";
            return false;
        }
        sidecar->readMetadata();
        xmp = sidecar->xmpData();
        return true;
    } catch (const std::exception& e) {
        error = std::string("the sidecar cannot be read: ") + e.what();
    }
    return false;
}

}  // namespace

bool SidecarPosition(const std::vector<std::uint8_t>& existing, double& latitude, double& longitude)
{
    Exiv2::XmpData xmp;
    std::string error;
    // Empty or unreadable sidecars give false, and the read error is dropped.
    if (existing.empty() || !ReadSidecar(existing, xmp, error)) return false;
    try {
        Exiv2::ExifData exif;
        // Converted to Exif tags so that ExifPosition reads a sidecar the same way as a photo.
        Exiv2::copyXmpToExif(xmp, exif);
        return ExifPosition(exif, latitude, longitude);
    } catch (const std::exception&) {
        return false;
    }
}

// False only when the sidecar cannot be read; a readable one without usable coordinates gives true
// with hasPosition false.
bool SidecarHasPosition(const std::vector<std::uint8_t>& existing, bool& hasPosition, std::string& error)
{
    Exiv2::XmpData xmp;
    if (!ReadSidecar(existing, xmp, error)) return false;
    double latitude = 0;
    double longitude = 0;
    hasPosition = SidecarPosition(existing, latitude, longitude);
    return true;
}

bool MakeSidecar(const std::vector<std::uint8_t>& existing, const GeoFix& fix, std::vector<std::uint8_t>& out,
                 std::string& error)
{
    Exiv2::XmpData xmp;
    if (!ReadSidecar(existing, xmp, error)) return false;
    try {
        Exiv2::ExifData exif;
        // The GPS tags are built as Exif and converted to XMP, so their keys are those a reader of
        // the sidecar converts back.
        AddGps(exif, fix);
        Exiv2::XmpData ours;
        Exiv2::copyExifToXmp(exif, ours);
        for (auto it = xmp.begin(); it != xmp.end();) {
            // The sidecar's properties of the same keys are replaced and a GPSStatus starting with
            // "V" removed; every other property stays.
            if (ours.findKey(Exiv2::XmpKey(it->key())) != ours.end() ||
                (it->key() == "Xmp.exif.GPSStatus" && it->toString().rfind('V', 0) == 0))
                it = xmp.erase(it);
            else
                ++it;
        }
        for (const Exiv2::Xmpdatum& datum : ours) xmp.add(datum);
        // A new XMP image carries the merged data; writeMetadata serialises it and out gets the
        // whole sidecar.
        Exiv2::Image::AutoPtr sidecar = Exiv2::ImageFactory::create(Exiv2::ImageType::xmp);
        sidecar->setXmpData(xmp);
        sidecar->writeMetadata();
        CopyOut(sidecar->io(), out);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

std::string SidecarName(const std::string& photoPath)
{
    const std::size_t slash = photoPath.find_last_of("/\\");
    const std::size_t dot = photoPath.rfind('.');
    // A dot right after the separator starts a hidden name, not an extension: "dir/IMG_1.JPG"
    // gives "dir/IMG_1.xmp", "dir/.x" gives "dir/.x.xmp".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? photoPath.substr(0, dot) : photoPath) + ".xmp";
}

}  // namespace kr29
