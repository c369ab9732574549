// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/track_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "base/file_names.h"
#include "track/leaflet_assets.h"
#include "platform/open_document.h"
#include "platform/output_file.h"
#include "track/sbp_text.h"
#include "base/whole_file.h"
#include "base/fixed_text.h"
#include "base/markup_text.h"
#include "base/text_format.h"

namespace kr29 {

namespace {

// Slow to fast: the line's colour for each seventh of the speed range.
constexpr const char* kSpeedColours[] = {"#2c7bb6", "#00a6ca", "#00ccbc", "#90eb9d",
                                         "#f9d057", "#f29e2e", "#d7191c"};
// Builds a self-contained HTML track report from the TrackStatistics of an SBP log. The report
// holds a summary table and a per-day table, SVG profiles of altitude and speed against time, and
// a Leaflet map. The map's data is emitted as the script object KR29_TRACK, followed by
// kDrawScript, which reads that object. WriteTrackReport checks the SBP path and extension, loads
// the file, computes the statistics, and writes the page through OutputFile; it can then open the
// page. Decimal figures go through FixedText, text inside markup goes through MarkupEscaped, and
// text inside script goes through JsStringLiteral. ChooseMapPoints thins long tracks for the map.
constexpr int kSpeedColourCount = static_cast<int>(std::size(kSpeedColours));

constexpr const char* kNoValue = "-";

// Numbers with decimals go through FixedText, never printf: the window runs in
// the user's locale, and the page's figures and script data keep their point.
using fixed_text::FixedText;

// Converts cm/s to km/h: 1 cm/s is 0.036 km/h, so 1000 cm/s gives 36 km/h.
double Kmh(double cmPerSecond) { return cmPerSecond * 0.036; }

std::string SpeedText(double cmPerSecond) { return FixedText(Kmh(cmPerSecond), 1) + " km/h"; }
// Altitudes arrive in centimetres, so 12345 becomes "123.45 m"; distances arrive in metres and
// print in km to three decimals.
std::string AltitudeText(std::int64_t cm) { return FixedText(static_cast<double>(cm) / 100.0, 2) + " m"; }
std::string DistanceText(double metres) { return FixedText(metres / 1000.0, 3) + " km"; }

// "H:MM:SS", hours counted on past a day.
std::string DurationText(std::int64_t ms)
{
    // Whole seconds only; hours are not wrapped at 24. For example, 90061000 ms is 90061 s, which
    // prints as "25:01:01".
    const std::int64_t s = ms / 1000;
    return FormatText("%lld:%02d:%02d", static_cast<long long>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
}

// What the page calls the zone its times are in.
std::string ZoneLabel(const TimeZone& zone) { return zone.name.empty() ? "UTC" : zone.name; }

// "YYYY-MM-DD hh:mm:ss" in the zone (the milliseconds left out).
std::string TimeText(std::int64_t ms, const TimeZone& zone)
{
    // Shifts the UTC seconds by the zone's offset at that instant, then splits them into a day
    // count for DateText (the same kind of day number DaysTable passes it) and a time of day.
    const std::int64_t s = ms / 1000 + zone.OffsetAt(ms / 1000);  // times from 2000 on: never negative
    return DateText(s / 86400) + FormatText(" %02d:%02d:%02d", static_cast<int>(s / 3600 % 24),
                                        static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
}

// Degrees x 10^7 as exact decimal degrees for the script.
std::string DegreesText(std::int32_t e7)
{
    // Integer arithmetic keeps all seven decimals exact, and the 64-bit copy lets the most
    // negative 32-bit value be negated. For example, -123456789 becomes "-12.3456789".
    const std::int64_t value = e7;
    const std::int64_t magnitude = value < 0 ? -value : value;
    return FormatText("%s%lld.%07lld", value < 0 ? "-" : "", static_cast<long long>(magnitude / 10000000),
                  static_cast<long long>(magnitude % 10000000));
}

int SpeedColour(std::uint16_t speed, std::uint16_t maxSpeed)
{
    // Picks a colour band as speed * 7 / (maxSpeed + 1). The + 1 keeps the top speed in band 6 and
    // avoids dividing by zero. With a maxSpeed of 700, a speed of 700 gives 4900 / 701 = 6, and a
    // speed of 100 gives 0.
    return static_cast<int>(static_cast<std::int64_t>(speed) * kSpeedColourCount / (maxSpeed + 1));
}

// ---- profiles

struct ProfileKind {
    const char* id;
    const char* colour;
    // Returns the sample's value in hundredths of the unit; the axis labels divide by 100 again.
    std::int64_t (*value)(const TrackSample&);  // in hundredths of the unit shown
    const char* unit;
};

// Everything is in viewBox units: the plot frame spans x 80 to 990 and y 12 to 200, with room left
// of it for the value labels and below it for the time labels.
constexpr int kSvgWidth = 1000, kSvgHeight = 240;
constexpr int kPlotLeft = 80, kPlotRight = 990, kPlotTop = 12, kPlotBottom = 200;

// Altitude or speed against time: an SVG line through the lowest and the
// highest value of each time slot, lifted at every break in the track.
std::string ProfileSvg(const ProfileKind& kind, const TrackStatistics& stats)
{
    const std::vector<TrackSample>& samples = stats.samples;
    std::string svg = FormatText("<svg class=\"profile\" id=\"%s\" viewBox=\"0 0 %d %d\" role=\"img\">", kind.id,
                             kSvgWidth, kSvgHeight);
    svg += FormatText("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fafafa\" stroke=\"#999\"/>", kPlotLeft,
                  kPlotTop, kPlotRight - kPlotLeft, kPlotBottom - kPlotTop);
    // With no samples, the page still gets the empty frame, so the layout stays the same.
    if (samples.empty()) return svg + "</svg>";

    std::int64_t low = kind.value(samples.front()), high = low;
    for (const TrackSample& s : samples) {
        low = std::min(low, kind.value(s));
        high = std::max(high, kind.value(s));
    }
    // A flat series would divide by zero; a range of 1 puts every point on the bottom edge
    // instead.
    const double range = high > low ? static_cast<double>(high - low) : 1.0;
    const std::int64_t t0 = stats.whole.firstMs;
    // At least 1 ms, so a track with a single timestamp does not divide by zero in x or in the
    // slot index.
    const std::int64_t span = std::max<std::int64_t>(1, stats.whole.SpanMs());
    // Maps the first time to x 80 and the last to x 990. y is inverted because SVG y grows
    // downwards: the lowest value lands at 200 and the highest at 12.
    auto x = [&](std::int64_t t) { return kPlotLeft + (kPlotRight - kPlotLeft) * static_cast<double>(t - t0) / span; };
    auto y = [&](std::int64_t v) { return kPlotBottom - (kPlotBottom - kPlotTop) * static_cast<double>(v - low) / range; };

    std::string path;
    bool penDown = false;
    // "M" starts a new subpath and "L" continues it; penDown is cleared at each segment start, so
    // gaps in the track stay gaps in the line.
    auto put = [&](const TrackSample& s) {
        // Appended piece by piece: GCC 12 takes "text" + std::string for an
        // overlapping copy here (its bug 105329) when it inlines for MinGW.
        path += penDown ? 'L' : 'M';
        path += FixedText(x(s.timeMs), 1);
        path += ' ';
        path += FixedText(y(kind.value(s)), 1);
        penDown = true;
    };
    // The slot's lowest and highest sample, put in the order they were logged.
    std::size_t lowAt = 0, highAt = 0;
    // -1 means no slot is open yet, so a flush before the first sample writes nothing.
    std::int64_t slot = -1;
    auto flush = [&] {
        if (slot < 0) return;
        // The two samples go out in index order to keep the path moving forward in time; when one
        // sample is both the low and the high, it is put once.
        put(samples[std::min(lowAt, highAt)]);
        if (lowAt != highAt) put(samples[std::max(lowAt, highAt)]);
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const TrackSample& s = samples[i];
        // A sample's slot is its fraction of the span times kProfileSlots. The last sample has t -
        // t0 == span and would land one past the end, so the clamp moves it into the final slot.
        const std::int64_t at = std::clamp<std::int64_t>((s.timeMs - t0) * kProfileSlots / span, 0, kProfileSlots - 1);
        // A segment start closes the open slot even when it falls in the same time slot, so the
        // line is not drawn across the break.
        if (at != slot || s.segmentStart) {
            flush();
            if (s.segmentStart) penDown = false;
            slot = at;
            lowAt = highAt = i;
        }
        // The comparisons are strict, so among equal values the earliest sample stays the slot's
        // low or high.
        if (kind.value(s) < kind.value(samples[lowAt])) lowAt = i;
        if (kind.value(s) > kind.value(samples[highAt])) highAt = i;
    }
    flush();
    svg += FormatText("<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" d=\"", kind.colour) + path + "\"/>";

    auto label = [&](double lx, double ly, const char* anchor, const std::string& text) {
        svg += "<text x=\"" + FixedText(lx, 0) + "\" y=\"" + FixedText(ly, 0) + "\" text-anchor=\"" + anchor +
               "\" font-size=\"13\">" +
               MarkupEscaped(text) + "</text>";
    };
    // The highest value is labelled at the top-left corner and the lowest at the bottom-left; the
    // first and last times go below the two ends of the time axis.
    label(kPlotLeft - 6, kPlotTop + 10, "end", FixedText(static_cast<double>(high) / 100.0, 1) + ' ' + kind.unit);
    label(kPlotLeft - 6, kPlotBottom, "end", FixedText(static_cast<double>(low) / 100.0, 1) + ' ' + kind.unit);
    label(kPlotLeft, kPlotBottom + 20, "start", TimeText(stats.whole.firstMs, stats.zone));
    label(kPlotRight, kPlotBottom + 20, "end", TimeText(stats.whole.lastMs, stats.zone));
    return svg + "</svg>";
}

// The altitude is already in hundredths of a metre, the same centimetres AltitudeText reads, so it
// needs no scaling.
std::int64_t AltitudeOf(const TrackSample& s) { return s.altitude; }
// km/h in hundredths: cm/s x 3.6.
std::int64_t SpeedOf(const TrackSample& s) { return static_cast<std::int64_t>(s.speed) * 36 / 10; }

// ---- tables

struct SummaryCells {
    // The ten formatted figures shared by the statistics table and each row of the per-day table.
    std::string start, end, span, moving, distance, maxSpeed, averageSpeed, lowest, highest, climb;
};

SummaryCells CellsOf(const TrackSummary& s, const TimeZone& zone)
{
    // A summary without points shows "-" in every cell instead of times and figures computed from
    // nothing.
    if (s.points == 0) return {kNoValue, kNoValue, kNoValue, kNoValue, kNoValue,
                               kNoValue, kNoValue, kNoValue, kNoValue, kNoValue};
    // The average speed is given only when there was moving time; otherwise it is "-".
    return {TimeText(s.firstMs, zone),
            TimeText(s.lastMs, zone),
            DurationText(s.SpanMs()),
            DurationText(s.movingMs),
            DistanceText(s.distanceMetres),
            SpeedText(s.maxSpeed),
            s.movingMs > 0 ? FixedText(s.AverageSpeedKmh(), 1) + " km/h" : kNoValue,
            AltitudeText(s.minAltitude),
            AltitudeText(s.maxAltitude),
            AltitudeText(s.climbCm)};
}

void AddRow(std::string& html, const char* id, const std::string& heading, const std::string& value)
{
    // Each value cell gets the id "stat-" + id, so the page's figures can be found by name; the
    // heading and the value are both escaped.
    html += "<tr><th>" + MarkupEscaped(heading) + FormatText("</th><td id=\"stat-%s\">", id) + MarkupEscaped(value) + "</td></tr>\n";
}

std::string StatisticsTable(const TrackStatistics& stats)
{
    const TrackSummary& w = stats.whole;
    const SummaryCells c = CellsOf(w, stats.zone);
    // The zone label goes into the Start and End headings, because those cells are local times.
    const std::string zone = " (" + ZoneLabel(stats.zone) + ")";
    std::string html = "<table id=\"statistics\">\n";
    AddRow(html, "records", "Records", std::to_string(stats.records));
    AddRow(html, "points", "Track points", std::to_string(w.points));
    AddRow(html, "no-fix", "Points without a fix", std::to_string(w.noFix));
    AddRow(html, "bad-time", "Bad date or time", std::to_string(stats.badTime));
    AddRow(html, "bad-position", "Bad position", std::to_string(stats.badPosition));
    AddRow(html, "start", "Start" + zone, c.start);
    AddRow(html, "end", "End" + zone, c.end);
    AddRow(html, "span", "Time span", c.span);
    AddRow(html, "moving", "Moving time", c.moving);
    AddRow(html, "distance", "Distance", c.distance);
    AddRow(html, "max-speed", "Maximum speed", c.maxSpeed);
    AddRow(html, "average-speed", "Average speed (moving)", c.averageSpeed);
    AddRow(html, "min-altitude", "Lowest altitude", c.lowest);
    AddRow(html, "max-altitude", "Highest altitude", c.highest);
    AddRow(html, "climb", "Total climb", c.climb);
    return html + "</table>\n";
}

// What each figure means, from the same constants the figures are counted with.
std::string HowCounted()
{
    // Built from the same constants the statistics use, so the text follows any change to them;
    // the integer divisions truncate, so for example a kStandingMs that is not a whole number of
    // minutes shows its whole minutes only.
    return "<p id=\"how-counted\">How the figures are counted: a leg joins a point to the one before it. "
           "The logger stood where every fix stayed within " +
           std::to_string(static_cast<int>(kStandingRadiusMetres)) + " m of the first for at least " +
           std::to_string(kStandingMs / 60000) +
           " min (a fix drifts while it stands), whatever speed it reported: walking up a steep path can "
           "report less than a stop does now and then. Distance and moving time add up the same legs: all but "
           "those inside such a stand and those that cross a gap in the fix longer than " +
           std::to_string(kFixGapMs / 1000) +
           " s, however slow. The average speed is that distance over that time. The time span runs from the "
           "first point to the last. Total climb adds rises of the altitude once they reach " +
           std::to_string(kClimbHysteresisCm / 100) +
           " m above the lowest point since the last descent of as much. Where the logger stood its altitude "
           "counts as the average over the stand, unless it rose or fell there by more than its noise (a lift); "
           "then each altitude is averaged with those up to " +
           std::to_string(kClimbSmoothingMs / 1000) +
           " s before and after it. So neither the altitude's wandering while it stands nor its noise while it "
           "moves adds climb, and a slow climb counts in full.</p>\n";
}

// One row per DaySummary, in the order of stats.days. Each row carries its date in data-day, and
// its thirteen cells must stay in the order of the thirteen headings.
std::string DaysTable(const TrackStatistics& stats)
{
    std::string html =
        "<table id=\"days\">\n<tr><th>Date (" + MarkupEscaped(ZoneLabel(stats.zone)) + ")</th><th>Points</th><th>Without a fix</th><th>Start</th><th>End</th>"
        "<th>Time span</th><th>Moving time</th><th>Distance</th><th>Maximum speed</th><th>Average speed</th>"
        "<th>Lowest altitude</th><th>Highest altitude</th><th>Total climb</th></tr>\n";
    for (const DaySummary& day : stats.days) {
        const TrackSummary& s = day.summary;
        const SummaryCells c = CellsOf(s, stats.zone);
        const std::string date = DateText(day.daysSince1970);
        html += "<tr data-day=\"" + date + "\">";
        for (const std::string& cell :
             {date, std::to_string(s.points), std::to_string(s.noFix), c.start, c.end, c.span, c.moving, c.distance,
              c.maxSpeed, c.averageSpeed, c.lowest, c.highest, c.climb})
            html += "<td>" + MarkupEscaped(cell) + "</td>";
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

std::string SpeedLegend(std::uint16_t maxSpeed)
{
    std::string html = "<p class=\"legend\">Speed:";
    for (int i = 0; i < kSpeedColourCount; ++i) {
        // Band i runs from (maxSpeed + 1) * i / 7 to (maxSpeed + 1) * (i + 1) / 7 cm/s, the same
        // bounds SpeedColour's division uses. With a maxSpeed of 699, each band is 100 cm/s, which
        // is 3.6 km/h.
        const double from = (maxSpeed + 1.0) * i / kSpeedColourCount;
        const double to = (maxSpeed + 1.0) * (i + 1) / kSpeedColourCount;
        html += "<span class=\"swatch\" style=\"background:" + std::string(kSpeedColours[i]) + "\"></span>" +
                FixedText(Kmh(from), 1) + " to " + FixedText(Kmh(to), 1) + " km/h";
    }
    return html + "<span class=\"swatch dot\" style=\"background:#1a9641\"></span>start"
                  "<span class=\"swatch dot\" style=\"background:#7b3294\"></span>end</p>\n";
}

// ---- the map's data and script

std::string TrackScriptData(const TrackStatistics& stats, const TrackReportOptions& options)
{
    const std::vector<TrackSample>& samples = stats.samples;
    // With no tiles URL, tiles is null, and the draw script adds no tile layer.
    std::string js = "var KR29_TRACK = {tiles: " + (options.tilesUrl.empty() ? "null" : JsStringLiteral(options.tilesUrl));
    js += ",\ncolours: [";
    for (int i = 0; i < kSpeedColourCount; ++i) js += (i ? ",\"" : "\"") + std::string(kSpeedColours[i]) + "\"";
    js += "],\nsegments: [";
    bool firstSegment = true;
    bool firstInSegment = true;
    const MapPoints drawn = ChooseMapPoints(samples, kMaxMapPoints);
    for (const std::size_t i : drawn.line) {
        const TrackSample& s = samples[i];
        // A sample that starts a segment closes the previous array, if there is one, and opens a
        // new one.
        if (s.segmentStart) {
            js += firstSegment ? "\n[" : "],\n[";
            firstSegment = false;
            firstInSegment = true;
        }
        // Each point is written as three numbers (latitude, longitude, colour index), which the
        // draw script reads in steps of 3.
        if (!firstInSegment) js += ',';
        firstInSegment = false;
        js += DegreesText(s.latitude) + ',' + DegreesText(s.longitude) + ',' +
              std::to_string(SpeedColour(s.speed, stats.whole.maxSpeed));
    }
    // Closes the last segment only if one was opened; with no line points, segments stays an empty
    // array.
    if (!firstSegment) js += ']';
    js += "],\ndots: [";
    // The dots go out as one flat list of the same triples, since they are drawn as separate
    // markers rather than a line.
    for (std::size_t k = 0; k < drawn.dots.size(); ++k) {
        const TrackSample& s = samples[drawn.dots[k]];
        // Appended piece by piece: a C string + std::string here makes GCC 12
        // warn of overlapping copies that cannot happen (-Wrestrict, in the MinGW build).
        if (k) js += ',';
        js += DegreesText(s.latitude);
        js += ',';
        js += DegreesText(s.longitude);
        js += ',';
        js += std::to_string(SpeedColour(s.speed, stats.whole.maxSpeed));
    }
    js += "]";
    // start and end are written only when there are samples; with none, segments and dots are
    // empty, and the draw script returns before it reads them.
    if (!samples.empty()) {
        const TrackSample& first = samples.front();
        const TrackSample& last = samples.back();
        js += ",\nstart: [" + DegreesText(first.latitude) + ',' + DegreesText(first.longitude) + "], startLabel: " +
              JsStringLiteral("Start " + TimeText(first.timeMs, stats.zone)) + ",\nend: [" + DegreesText(last.latitude) + ',' +
              DegreesText(last.longitude) + "], endLabel: " + JsStringLiteral("End " + TimeText(last.timeMs, stats.zone));
    }
    js += ",\nphotos: [";
    // Each photo becomes [latitude, longitude, name, time, url], the order the draw script reads
    // as p[0] to p[4]; the coordinates get seven decimals, and the strings are escaped for script.
    for (std::size_t k = 0; k < options.photos.size(); ++k) {
        const ReportPhoto& photo = options.photos[k];
        if (k) js += ",\n";
        js += '[';
        js += fixed_text::FixedText(photo.latitude, 7);
        js += ',';
        js += fixed_text::FixedText(photo.longitude, 7);
        js += ',';
        js += JsStringLiteral(photo.name);
        js += ',';
        js += JsStringLiteral(photo.time);
        js += ',';
        js += JsStringLiteral(photo.url);
        js += ']';
    }
    return js + "]};\n";
}

// Draws KR29_TRACK, and notes in the body what it drew: data-drawn-points (the
// points of the line), data-drawn-bounds (south,west,north,east), data-markers.
constexpr const char kDrawScript[] = R"js((function () {
  var t = KR29_TRACK, body = document.body, drawn = 0;
  if (!t.segments.length && !t.dots.length) {
    document.getElementById('map').textContent = 'No point with a fix to draw.';
    body.setAttribute('data-drawn-points', '0');
    return;
  }
  var map = L.map('map', {preferCanvas: true});
  // Tiles only from a server the user named: each request tells it where the track is.
  if (t.tiles) L.tileLayer(t.tiles, {maxZoom: 19}).addTo(map);
  L.control.scale().addTo(map);
  body.setAttribute('data-tiles', t.tiles ? 'yes' : 'no');
  var bounds = L.latLngBounds([]);
  t.segments.concat([t.dots]).forEach(function (s) {
    for (var i = 0; i < s.length; i += 3) bounds.extend([s[i], s[i + 1]]);
  });
  t.photos.forEach(function (p) { bounds.extend([p[0], p[1]]); });
  if (bounds.getNorthEast().equals(bounds.getSouthWest())) map.setView(bounds.getCenter(), 16);
  else map.fitBounds(bounds, {padding: [20, 20]});
  function line(points, colour) {
    L.polyline(points, {color: t.colours[colour], weight: 4, opacity: 0.9}).addTo(map);
  }
  // One line per run of legs of one colour; a leg takes its end point's colour.
  t.segments.forEach(function (s) {
    var run = null, colour = -1, last = null;
    for (var i = 0; i < s.length; i += 3) {
      var p = L.latLng(s[i], s[i + 1]), c = s[i + 2];
      drawn++;
      if (last && c !== colour) {
        if (run) line(run, colour);
        run = [last];
        colour = c;
      }
      if (run) run.push(p);
      last = p;
    }
    if (run) line(run, colour);
  });
  // Segments too short for a line: their points as one layer.
  var dots = L.featureGroup();
  for (var i = 0; i < t.dots.length; i += 3, drawn++)
    L.circleMarker([t.dots[i], t.dots[i + 1]], {radius: 3, color: t.colours[t.dots[i + 2]], fillOpacity: 1}).addTo(dots);
  dots.addTo(map);
  body.setAttribute('data-dots', String(t.dots.length / 3));
  function marker(at, colour, label) {
    L.circleMarker(at, {radius: 7, color: '#ffffff', weight: 2, fillColor: colour, fillOpacity: 1})
      .bindTooltip(label).addTo(map);
  }
  marker(t.start, '#1a9641', t.startLabel);
  marker(t.end, '#7b3294', t.endLabel);
  // The geotagged photos: name and time, the name a link to the file.
  t.photos.forEach(function (p) {
    var box = document.createElement('div'), link = document.createElement('a');
    link.href = p[4];
    link.textContent = p[2];
    box.appendChild(link);
    box.appendChild(document.createElement('br'));
    box.appendChild(document.createTextNode(p[3]));
    L.circleMarker([p[0], p[1]], {radius: 6, color: '#ffffff', weight: 2, fillColor: '#e66101', fillOpacity: 1})
      .bindTooltip(p[2]).bindPopup(box).addTo(map);
  });
  body.setAttribute('data-photo-markers', String(t.photos.length));
  body.setAttribute('data-drawn-points', String(drawn));
  body.setAttribute('data-drawn-bounds',
    [bounds.getSouth(), bounds.getWest(), bounds.getNorth(), bounds.getEast()].join(','));
  body.setAttribute('data-markers', '2');
})();
)js";

// Installed before anything else runs: every script error lands in the page.
constexpr const char kErrorRecorder[] = R"js(window.onerror = function (message, source, line) {
  var e = document.getElementById('script-errors');
  e.textContent += message + ' (line ' + line + ')\n';
  e.hidden = false;
};
)js";

// Page styles for the map box, the legend swatches, the tables, the profiles and the box that
// shows script errors.
constexpr const char kPageStyle[] = R"css(body{font-family:sans-serif;margin:16px;color:#222}
#map{height:480px;border:1px solid #999;background:#e4eaec}
.legend .swatch{display:inline-block;width:18px;height:8px;margin:0 4px 0 12px}
.legend .dot{width:10px;height:10px;border-radius:5px}
table{border-collapse:collapse;margin-bottom:16px}
th,td{border:1px solid #bbb;padding:2px 8px;text-align:right}
th{background:#eee;text-align:left}
svg.profile{width:100%;max-width:1000px;height:auto;display:block}
#script-errors{color:#b00000}
)css";

}  // namespace

std::string JsStringLiteral(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 end a line inside a string in older engines.
        const bool lineSeparator = c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
        if (lineSeparator) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == '\\' || c == '"' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            // < > & as escapes: no "</script>" or "<!--" can appear in the page's script.
            out += FormatText("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

MapPoints ChooseMapPoints(const std::vector<TrackSample>& samples, std::size_t maxPoints)
{
    // step is maxPoints rounded up into the sample count, and at least 1. For example, 25000
    // samples with a maxPoints of 10000 give step 3; a maxPoints of 0 is treated as 1.
    const std::size_t step = std::max<std::size_t>(1, (samples.size() + maxPoints - 1) / std::max<std::size_t>(1, maxPoints));
    MapPoints kept;
    std::size_t dots = 0;  // short segments seen
    // A segment runs from begin up to the next sample flagged segmentStart. The first sample
    // always begins one, whatever its flag says.
    for (std::size_t begin = 0; begin < samples.size();) {
        std::size_t end = begin + 1;
        while (end < samples.size() && !samples[end].segmentStart) ++end;
        const std::size_t length = end - begin;
        // A single point, or a segment no longer than step while thinning, cannot make a useful
        // line, so it becomes a dot; only every step-th such segment is kept.
        if (length == 1 || (step > 1 && length <= step)) {
            if (dots++ % step == 0) kept.dots.push_back(begin);
        } else {
            for (std::size_t i = begin; i < end; ++i) {
                // Keeps every step-th point and always the segment's last point, so the line still
                // reaches its end. A segment of 10 points with step 3 keeps points 0, 3, 6 and 9.
                if ((i - begin) % step == 0 || i + 1 == end) kept.line.push_back(i);
            }
        }
        begin = end;
    }
    return kept;
}

std::string TrackReportHtml(std::string_view title, const TrackStatistics& stats, const TrackReportOptions& options)
{
    const std::string name = MarkupEscaped(title);
    const TrackSummary& w = stats.whole;
    std::string html;
    // Reserves room for the two Leaflet assets plus 512 KB for everything else, to avoid repeated
    // growth while the page is appended.
    html.reserve(LeafletScript().size() + LeafletStyle().size() + 512 * 1024);
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Track report: " +
            name + "</title>\n<style>\n";
    html += LeafletStyle();
    html += "</style>\n<style>\n";
    html += kPageStyle;
    // The error recorder goes in before any other script, so an error in Leaflet or in the draw
    // script shows up in the script-errors box.
    html += "</style>\n</head>\n<body>\n<pre id=\"script-errors\" hidden></pre>\n<script>\n";
    html += kErrorRecorder;
    html += "</script>\n<h1>Track report: " + name + "</h1>\n";
    html += "<p>" + std::to_string(stats.records) + " records: " + std::to_string(w.points) + " track points, " +
            std::to_string(w.noFix) + " without a fix, " + std::to_string(stats.badTime) +
            " with a bad date or time, " + std::to_string(stats.badPosition) +
            " with a bad position. Times are " + MarkupEscaped(ZoneLabel(stats.zone)) + ". " +
            (options.tilesUrl.empty() ? std::string("The track is drawn without map tiles (kr29 report --tiles URL "
                                                    "draws it on the tiles of a server of your choice).")
                                      : "Map tiles from " + MarkupEscaped(options.tilesUrl) + ", when the computer is online.") +
            "</p>\n";
    // The map div comes before the scripts at the end of the body, so #map exists when the draw
    // script runs.
    html += "<div id=\"map\"></div>\n" + SpeedLegend(w.maxSpeed);
    html += "<h2>Altitude</h2>\n" + ProfileSvg({"altitude-profile", "#8c510a", AltitudeOf, "m"}, stats) + "\n";
    html += "<h2>Speed</h2>\n" + ProfileSvg({"speed-profile", "#2166ac", SpeedOf, "km/h"}, stats) + "\n";
    html += "<h2>Statistics</h2>\n" + StatisticsTable(stats) + HowCounted();
    html += "<h2>Per day (" + MarkupEscaped(ZoneLabel(stats.zone)) + ")</h2>\n" + DaysTable(stats);
    html += "<script>\n";
    html += LeafletScript();
    // Leaflet is loaded first, then KR29_TRACK, then kDrawScript, which needs both.
    html += "\n</script>\n<script>\n" + TrackScriptData(stats, options) + kDrawScript + "</script>\n</body>\n</html>\n";
    return html;
}

std::string DefaultReportName(const std::string& sbpFileName)
{
    // stem() drops both the directory and the extension, so "logs/trip.SBP" becomes "trip.html" in
    // the current directory.
    return TextOf(PathOf(sbpFileName).stem()) + ".html";
}

ReportResult WriteTrackReport(Frontend& ui, const std::string& sbpFileName, const std::string& htmlFileName,
                              bool open, std::string* writtenPath, const TrackReportOptions& options)
{
    const std::filesystem::path path = PathOf(sbpFileName);
    std::error_code ec;
    // The error_code overloads report a failure instead of throwing; a missing path and a
    // directory are treated alike.
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) {
        ui.ShowMessage(sbpFileName + " not found!");
        return ReportResult::Failed;
    }
    std::string extension = TextOf(path.extension());
    // ASCII lower-casing only, so ".SBP" matches; a file with no extension is accepted as well.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (!extension.empty() && extension != ".sbp") {
        ui.ShowMessage("Wrong .SBP file Error");
        return ReportResult::Failed;
    }
    std::vector<std::uint8_t> data;
    bool cut = false;
    // cut is set when the file is longer than kWholeFileLimit; the report is then made from the
    // part that was read, and the user is told.
    const int loaded = LoadWholeFile(sbpFileName, data, &cut);
    if (loaded != kLoadOk) {
        AddLoadProblemLine(ui, sbpFileName, loaded);
        ui.ShowMessage("Nothing read from " + sbpFileName + ": no report written");
        return ReportResult::Failed;
    }
    if (cut)
        ui.AddProgressLine(sbpFileName + " is longer than " + std::to_string(kWholeFileLimit) +
                           " bytes: only its first " + std::to_string(kWholeFileLimit) + " bytes are in the report");

    ui.SetCursor(Cursor::Hourglass);
    const TrackStatistics stats = ComputeTrackStatistics(data, options.zone);
    // The raw bytes are released before the page text is built, since only the statistics are
    // needed from here on.
    data = {};
    ui.PumpMessages();  // the counting took a while: a Ctrl+C meanwhile ends the command
    const std::string name = htmlFileName.empty() ? DefaultReportName(sbpFileName) : htmlFileName;
    OutputFile page(name);
    // The page title is the SBP file's name without its directory.
    page.Write(TrackReportHtml(TextOf(path.filename()), stats, options));
    const std::string problem = page.Close();
    // The cursor is restored before either outcome is reported.
    ui.SetCursor(Cursor::Arrow);
    if (!problem.empty()) {
        ui.ShowMessage(problem);
        return ReportResult::Failed;
    }
    ui.AddProgressLine("Track report " + name + " written: " + std::to_string(stats.whole.points) +
                       " track points of " + std::to_string(stats.records) + " records");
    if (writtenPath) *writtenPath = name;
    if (open) {
        // The path is made absolute for the program that opens it; a failure in absolute() leaves
        // ec set, and the call goes ahead anyway.
        const std::string target = TextOf(std::filesystem::absolute(PathOf(name), ec));
        if (!OpenDocument(target)) ui.ShowMessage("Cannot open " + target + ": no program to open it with");
    }
    return ReportResult::Written;
}

}  // namespace kr29
