// SPDX-License-Identifier: GPL-3.0-or-later
// The GPX and KML files of a log, written by us: the content GPSBabel gives
// for our NMEA file with "-o gpx" and with "-o kml,lines=1,points=0,
// line_width=5,line_color=A00000A0,floating=0" (one line per track).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "track/gps_track.h"

namespace kr29 {

using TextSink = std::function<void(std::string_view)>;

// GPX 1.0: one trk per track, one trkseg each; title names the file.
void WriteGpxText(const std::vector<GpsTrack>& tracks, std::string_view title, const TextSink& out);

// KML 2.2: a folder per track holding its line.
void WriteKmlText(const std::vector<GpsTrack>& tracks, std::string_view title, const TextSink& out);

}  // namespace kr29
