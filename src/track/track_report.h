// The track report: one HTML page that needs no other file. The track on a
// map (Leaflet, built in) coloured by speed with its start and end marked,
// altitude and speed against time, and the statistics of the whole log and of
// each UTC day.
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

// Text for HTML content and attribute values: & < > " ' as character references.
std::string HtmlEscape(std::string_view text);
// A JavaScript string literal, quotes included, safe inside a <script> element.
std::string JsStringLiteral(std::string_view text);

// The indexes of the samples the map's line is drawn through: every step-th
// point of each segment and each segment's last point, step chosen so that
// about maxPoints remain (all of them when there are no more).
std::vector<std::size_t> MapPointIndexes(const std::vector<TrackSample>& samples, std::size_t maxPoints);

// The page for the statistics; title names the track (the SBP file's name).
std::string TrackReportHtml(std::string_view title, const TrackStatistics& statistics);

// The name the report of an SBP file gets when none is given: its base name
// with ".html", in the current directory.
std::string DefaultReportName(const std::string& sbpFileName);

// Reads sbpFileName, writes its report into htmlFileName (empty: the default
// name) and opens it with the desktop's program when open is set. Messages
// for a missing or unreadable file and for a page that cannot be written; a
// progress line names the page. writtenPath gets the page's name once it is written.
enum class ReportResult { Written, Failed };
ReportResult WriteTrackReport(Frontend& ui, const std::string& sbpFileName, const std::string& htmlFileName, bool open,
                     std::string* writtenPath = nullptr);

}  // namespace kr29
