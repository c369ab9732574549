// SPDX-License-Identifier: GPL-3.0-or-later
// A photo's metadata through Exiv2, all in memory: its time tags and position
// read from its bytes, and new bytes made with the GPS tags written. Files are
// read and written by the caller, so a photo's name never reaches Exiv2 (no
// code page on Windows) and nothing is written in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geotag/geotag_track.h"

namespace kr29 {

class PhotoMetadata {
public:
    PhotoMetadata();
    ~PhotoMetadata();
    PhotoMetadata(const PhotoMetadata&) = delete;
    PhotoMetadata& operator=(const PhotoMetadata&) = delete;

    // Reads the metadata of a photo's bytes (kept by reference until the next
    // Read). False with the reason when Exiv2 knows no image in them or cannot
    // read it.
    bool Read(const std::vector<std::uint8_t>& bytes, std::string& error);

    // The camera's time tags, empty where missing.
    std::string DateTimeOriginal() const;
    std::string SubSecTimeOriginal() const;
    std::string OffsetTimeOriginal() const;
    // A position that reads: latitude and longitude with no zero denominator,
    // and no GPSStatus "V" (a void fix; cameras write it, often with 0/0
    // rationals, when they had none).
    bool HasPosition() const;
    // The position in its GPS tags (latitude and longitude signed). False
    // when it has none that reads (as HasPosition).
    bool Position(double& latitude, double& longitude) const;
    // The photo at path may be rewritten with its GPS tags: a format made to
    // be rewritten (JPEG, PNG, WebP, a plain TIFF) under one of its own
    // extensions, whose EXIF Exiv2 writes. Every camera raw is not, whatever
    // Exiv2 reads it as (many are TIFF inside): known by an extension other
    // than those, or, named .tif, by maker or DNG data. Those get a sidecar.
    bool RewritableInPlace(const std::string& path) const;

    // The photo with the GPS tags we write (those of fix) in place of its own,
    // as new bytes in out (the image data and its other GPS tags as they
    // were). False with the reason when Exiv2 fails.
    bool WriteGps(const GeoFix& fix, std::vector<std::uint8_t>& out, std::string& error);

private:
    struct Image;
    std::unique_ptr<Image> image_;
};

// The XMP sidecar of a photo Exiv2 cannot write: existing holds the sidecar
// there already (empty when none), which keeps its other properties. False
// with the reason when existing is no XMP packet Exiv2 reads.
bool SidecarHasPosition(const std::vector<std::uint8_t>& existing, bool& hasPosition, std::string& error);
// The sidecar's position (latitude and longitude signed); false when it has
// none that reads or is no XMP packet.
bool SidecarPosition(const std::vector<std::uint8_t>& existing, double& latitude, double& longitude);
// The sidecar with our GPS properties (those of fix) in place of its own, the
// others kept.
bool MakeSidecar(const std::vector<std::uint8_t>& existing, const GeoFix& fix, std::vector<std::uint8_t>& out,
                 std::string& error);

// The sidecar's name: the photo's without its extension, with ".xmp".
std::string SidecarName(const std::string& photoPath);

}  // namespace kr29
