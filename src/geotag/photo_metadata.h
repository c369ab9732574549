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
    // Latitude and longitude are there.
    bool HasPosition() const;
    // The position in its GPS tags (latitude and longitude signed). False
    // when it has none that reads.
    bool Position(double& latitude, double& longitude) const;
    // The format takes EXIF written into the file; else a sidecar does.
    bool WritesExif() const;

    // The photo with its GPS tags replaced by those of fix, as new bytes in out
    // (the image data as it was). False with the reason when Exiv2 fails.
    bool WriteGps(const GeoFix& fix, std::vector<std::uint8_t>& out, std::string& error);

private:
    struct Image;
    std::unique_ptr<Image> image_;
};

// The XMP sidecar of a photo Exiv2 cannot write: existing holds the sidecar
// there already (empty when none), which keeps its other properties. False
// with the reason when existing is no XMP packet Exiv2 reads.
bool SidecarHasPosition(const std::vector<std::uint8_t>& existing, bool& hasPosition, std::string& error);
bool MakeSidecar(const std::vector<std::uint8_t>& existing, const GeoFix& fix, std::vector<std::uint8_t>& out,
                 std::string& error);

// The sidecar's name: the photo's without its extension, with ".xmp".
std::string SidecarName(const std::string& photoPath);

}  // namespace kr29
