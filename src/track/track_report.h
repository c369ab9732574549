// SPDX-License-Identifier: GPL-3.0-or-later
// The track report: one HTML page that needs no other file. The track on a
// map (Leaflet, built in) coloured by speed with its start and end marked,
// altitude and speed against time, and the statistics of the whole log and of
// each day (UTC, or the zone asked for).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/frontend.h"
#include "track/track_stats.h"

namespace kr29 {

// The map's line gets at most about this many points (every n-th point of each
// segment, ends kept), so the page stays quick with a full log; the statistics
// use every point.
constexpr std::size_t kMaxMapPoints = 5000;
// The profiles keep the lowest and highest value of each of this many time slots.
constexpr int kProfileSlots = 900;

// A JavaScript string literal, quotes included, safe inside a <script> element.
std::string JsStringLiteral(std::string_view text);

// What the map draws, as indexes of the samples.
struct MapPoints {
    std::vector<std::size_t> line;  // the lines: every step-th point of a segment, its ends kept
    std::vector<std::size_t> dots;  // segments too short for a line: one marker each, one layer
};

// All points when there are at most maxPoints. Else, with step chosen so that
// about maxPoints remain: a segment of more than step points keeps every
// step-th point and its ends; a shorter one becomes a dot (its first point),
// and every step-th dot is kept. So the whole stays within a few maxPoints
// however the log is cut into segments.
MapPoints ChooseMapPoints(const std::vector<TrackSample>& samples, std::size_t maxPoints);

// What the user chose for the page.
// A photo on the map: where it was taken, its name, its time, and a link to it.
struct ReportPhoto {
    double latitude = 0;
    double longitude = 0;
    std::string name;
    std::string time;
    std::string url;  // file:///...
};

struct TrackReportOptions {
    // A tile server's URL template ({z}/{x}/{y}); empty: the track is drawn
    // without tiles, with a scale, and the page asks no server for anything.
    std::string tilesUrl;
    TimeZone zone;  // the times and days; UTC when it has no name
    std::vector<ReportPhoto> photos;  // a marker each
};

// The page for the statistics; title names the track (the SBP file's name).
std::string TrackReportHtml(std::string_view title, const TrackStatistics& statistics,
                            const TrackReportOptions& options = {});

// The name the report of an SBP file gets when none is given: its base name
// with ".html", in the current directory.
std::string DefaultReportName(const std::string& sbpFileName);

// Reads sbpFileName, writes its report into htmlFileName (empty: the default
// name) and opens it with the desktop's program when open is set. Messages
// for a missing or unreadable file and for a page that cannot be written; a
// progress line names the page. writtenPath gets the page's name once it is written.
enum class ReportResult { Written, Failed };
ReportResult WriteTrackReport(Frontend& ui, const std::string& sbpFileName, const std::string& htmlFileName,
                              bool open, std::string* writtenPath = nullptr, const TrackReportOptions& options = {});

}  // namespace kr29
