// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/gpx_kml_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/fixed_text.h"
#include "base/markup_text.h"

namespace kr29 {

namespace {

// Points go out in blocks of text this large.
constexpr std::size_t kFlushSize = 1 << 20;

// Copies the bytes without a terminator and returns the position after them; the caller's buffer
// must have room for the whole text.
char* Put(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* PutFixed(char* out, double value, int decimals) { return fixed_text::PutFixed(out, value, decimals, 0, ' '); }

// "%.6f" of a non-negative float, but a tie rounds up, as GPSBabel writes
// speed, course and HDOP (428.8203125 gives 428.820313). A float times 10^6
// is exact in a double (24 + 20 bits), so the tie is seen exactly.
char* PutFloat6(char* out, float value)
{
    const auto micro = static_cast<std::int64_t>(std::round(static_cast<double>(value) * 1e6));
    // The rounded millionths split into a whole part and six zero-padded digits: 428820313 gives
    // 428 and 820313, and 50000 gives 0 and 050000.
    out = fixed_text::PutInt(out, micro / 1000000);
    *out++ = '.';
    return fixed_text::PutInt(out, micro % 1000000, 6);
}

// "2016-09-07T23:59:58.500Z"; whole seconds without a fraction.
char* PutTime(char* out, std::int64_t timeMs)
{
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{timeMs}};
    // floor, not truncation, keeps the time of day within 0 to 86399999 ms even before 1970.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const auto ms = (t - day).count();
    using fixed_text::PutInt;
    out = PutInt(out, static_cast<int>(date.year()), 4);
    *out++ = '-';
    out = PutInt(out, static_cast<unsigned>(date.month()), 2);
    *out++ = '-';
    out = PutInt(out, static_cast<unsigned>(date.day()), 2);
    *out++ = 'T';
    // The fields come from the milliseconds of the day: 86398500 gives 23, 59, 58 and a fraction
    // of 500.
    out = PutInt(out, ms / 3600000, 2);
    *out++ = ':';
    out = PutInt(out, ms / 60000 % 60, 2);
    *out++ = ':';
    out = PutInt(out, ms / 1000 % 60, 2);
    if (ms % 1000 != 0) {
        *out++ = '.';
        out = PutInt(out, ms % 1000, 3);
    }
    *out++ = 'Z';
    return out;
}

// Collects text and hands it on in large blocks.
class BlockWriter {
public:
    // Room beyond the flush size, as a block is only handed on after the append that fills it, so
    // it may run one point or element past 1 MiB.
    explicit BlockWriter(const TextSink& out) : out_(out) { text_.reserve(kFlushSize + 4096); }
    // The final partial block, including the closing tags the writers append last, reaches the
    // sink only here, when the writer goes out of scope.
    ~BlockWriter() { Flush(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void Append(std::string_view text) { text_.append(text); }
    void Append(const char* begin, const char* end) { text_.append(begin, end); }
    void AppendElement(std::string_view indent, std::string_view tag, std::string_view text)
    {
        // Only the text is escaped; indent and tag are written as given.
        text_.append(indent).append("<").append(tag).append(">");
        text_.append(MarkupEscaped(text)).append("</").append(tag).append(">\n");
    }
    void FlushWhenFull()
    {
        if (text_.size() >= kFlushSize) Flush();
    }
    void Flush()
    {
        // An empty block is never passed to the sink.
        if (!text_.empty()) out_(text_);
        text_.clear();
    }

private:
    // Held by reference: the sink must outlive the writer.
    const TextSink& out_;
    std::string text_;
};

struct Bounds {
    double minLat = 0, minLon = 0, maxLat = 0, maxLon = 0;
    bool any = false;
    void Add(const GpsPoint& p)
    {
        // The first point sets all four limits; later ones only widen them.
        minLat = any ? std::min(minLat, p.latitude) : p.latitude;
        maxLat = any ? std::max(maxLat, p.latitude) : p.latitude;
        minLon = any ? std::min(minLon, p.longitude) : p.longitude;
        maxLon = any ? std::max(maxLon, p.longitude) : p.longitude;
        any = true;
    }
};

void WriteGpxBounds(BlockWriter& w, const std::vector<GpsTrack>& tracks)
{
    Bounds b;
    for (const GpsTrack& track : tracks)
        for (const GpsPoint& p : track.points) b.Add(p);
    // With no point in any track, no bounds element is written.
    if (!b.any) return;
    // Four coordinates at nine decimals, with the attribute text, fit in this line.
    char line[256];
    char* out = Put(line, "  <bounds minlat=\"");
    out = Put(PutFixed(out, b.minLat, 9), "\" minlon=\"");
    out = Put(PutFixed(out, b.minLon, 9), "\" maxlat=\"");
    out = Put(PutFixed(out, b.maxLat, 9), "\" maxlon=\"");
    out = Put(PutFixed(out, b.maxLon, 9), "\"/>\n");
    w.Append(line, out);
}

// One trkpt with what the point has, in GPX 1.0's order of elements.
char* PutGpxPoint(char* out, const GpsPoint& p)
{
    out = Put(out, "      <trkpt lat=\"");
    out = Put(PutFixed(out, p.latitude, 9), "\" lon=\"");
    out = Put(PutFixed(out, p.longitude, 9), "\">\n");
    // Altitude only for a point from a $GPGGA, to three decimals.
    if (p.fromGga) out = Put(PutFixed(Put(out, "        <ele>"), p.altitude, 3), "</ele>\n");
    if (p.hasTime) out = Put(PutTime(Put(out, "        <time>"), p.timeMs), "</time>\n");
    // Course and speed are written both or neither, with PutFloat6's tie rounding.
    if (p.hasMotion) {
        out = Put(PutFloat6(Put(out, "        <course>"), p.course), "</course>\n");
        out = Put(PutFloat6(Put(out, "        <speed>"), p.speed), "</speed>\n");
    }
    if (p.fromGga) {
        out = Put(out, "        <geoidheight>0.0</geoidheight>\n");
        // The fix is written for every GGA point, 3d above three satellites, so zero satellites
        // still gives 2d.
        out = Put(out, p.satellites > 3 ? "        <fix>3d</fix>\n" : "        <fix>2d</fix>\n");
        // The satellite count and HDOP are left out when zero.
        if (p.satellites > 0) out = Put(fixed_text::PutInt(Put(out, "        <sat>"), p.satellites), "</sat>\n");
        if (p.hdop > 0) out = Put(PutFloat6(Put(out, "        <hdop>"), p.hdop), "</hdop>\n");
    }
    return Put(out, "      </trkpt>\n");
}

// The coordinates line: longitude, latitude and, unless unknown or near
// sea level, altitude.
char* PutKmlCoordinates(char* out, const GpsPoint& p)
{
    out = PutFixed(out, p.longitude, 6);
    *out++ = ',';
    out = PutFixed(out, p.latitude, 6);
    // An altitude under 0.01 m either way, such as 0.004, would print as 0.00 and is left out.
    if (p.fromGga && std::fabs(p.altitude) >= 0.01) {
        *out++ = ',';
        out = PutFixed(out, p.altitude, 2);
    }
    *out++ = '\n';
    return out;
}

void WriteKmlTimeSpan(BlockWriter& w, const GpsTrack& track)
{
    std::int64_t begin = 0, end = 0;
    bool any = false;
    for (const GpsPoint& p : track.points) {
        if (!p.hasTime) continue;
        // Minimum and maximum rather than first and last, so points out of order still fall inside
        // the span; untimed points are skipped.
        begin = any ? std::min(begin, p.timeMs) : p.timeMs;
        end = any ? std::max(end, p.timeMs) : p.timeMs;
        any = true;
    }
    // A track with no timed point gets no TimeSpan.
    if (!any) return;
    char text[256];
    char* out = Put(text, "        <TimeSpan>\n          <begin>");
    out = Put(PutTime(out, begin), "</begin>\n          <end>");
    out = Put(PutTime(out, end), "</end>\n        </TimeSpan>\n");
    w.Append(text, out);
}

void WriteKmlTrack(BlockWriter& w, const GpsTrack& track)
{
    w.Append("      <Folder>\n");
    // Only a named track, which the split gives, gets a name element.
    if (!track.name.empty()) w.AppendElement("        ", "name", track.name);
    WriteKmlTimeSpan(w, track);
    w.Append("        <Placemark>\n"
             "          <name>Path</name>\n"
             "          <styleUrl>#lineStyle</styleUrl>\n"
             "          <LineString>\n"
             "            <tessellate>1</tessellate>\n"
             "            <coordinates>\n");
    char line[128];
    for (const GpsPoint& p : track.points) {
        w.Append(line, PutKmlCoordinates(line, p));
        // Checked after every point, so long tracks go out in blocks of about 1 MiB.
        w.FlushWhenFull();
    }
    // The closing tag follows the last coordinates line directly, without indent.
    w.Append("</coordinates>\n"
             "          </LineString>\n"
             "        </Placemark>\n"
             "      </Folder>\n");
}

}  // namespace

void WriteGpxText(const std::vector<GpsTrack>& tracks, std::string_view title, const TextSink& out)
{
    BlockWriter w(out);
    w.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<gpx version=\"1.0\" creator=\"KR29 Updater\" xmlns=\"http://www.topografix.com/GPX/1/0\">\n");
    w.AppendElement("  ", "name", title);
    WriteGpxBounds(w, tracks);
    // One point's text, in its longest form with all optional elements, is built here before being
    // appended.
    char point[1024];
    // Each track becomes its own trk with a single trkseg.
    for (const GpsTrack& track : tracks) {
        w.Append("  <trk>\n");
        if (!track.name.empty()) w.AppendElement("    ", "name", track.name);
        w.Append("    <trkseg>\n");
        for (const GpsPoint& p : track.points) {
            w.Append(point, PutGpxPoint(point, p));
            w.FlushWhenFull();
        }
        w.Append("    </trkseg>\n  </trk>\n");
    }
    w.Append("</gpx>\n");
}

void WriteKmlText(const std::vector<GpsTrack>& tracks, std::string_view title, const TextSink& out)
{
    BlockWriter w(out);
    w.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
             "  <Document>\n");
    w.AppendElement("    ", "name", title);
    w.Append("    <Style id=\"lineStyle\">\n"
             "      <LineStyle>\n"
             "        <color>A00000A0</color>\n"
             "        <width>5</width>\n"
             "      </LineStyle>\n"
             "    </Style>\n");
    // No tracks, no Tracks folder: the document then holds only its name and line style.
    if (!tracks.empty()) {
        w.Append("    <Folder>\n      <name>Tracks</name>\n");
        for (const GpsTrack& track : tracks) WriteKmlTrack(w, track);
        w.Append("    </Folder>\n");
    }
    w.Append("  </Document>\n</kml>\n");
}

}  // namespace kr29
