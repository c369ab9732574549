/*
 * Converts an SBP track log into NMEA and OziExplorer PLT text files, then has GPSBabel turn the
 * NMEA file into GPX and KML, telling a Frontend what happens. OfflineConvert and MapViewConvert
 * check the file and drive the window. ConvertSbpFile loads the bytes. ConvertSbpData removes old
 * GPSBabel output, writes NMEA and PLT block by block through ExportSbpText, and only then starts
 * both GPSBabel runs side by side. ConvertStatistics and ConvertReport are passed down by
 * reference and filled on the way; each problem becomes a line of report.problems, and files
 * already written stay.
 */
#include "track/track_export.h"
#include "link/file_names.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "link/serial_port.h"
#include "track/fixed_text.h"
#include "track/nmea_text.h"
#include "track/open_document.h"
#include "track/output_file.h"
#include "track/run_program.h"
#include "track/sbp_record.h"
#include "track/whole_file.h"

namespace kr29 {

// Six opening lines of the PLT file, appended only to the first block.
const char kPltHeader[] =
    "OziExplorer Track Point File Version 2.1\r\n"
    "WGS 84\r\n"
    "Altitude is in feet,UTC \r\n"
    "Track \r\n"
    "0,2,255,GPS Track 0 ,0,0,2,8421376\r\n"
    "0\r\n";

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads bytes 2 and 3 only; callers check count before calling.
bool StartsWithHeaderMark(const std::uint8_t* bytes) { return bytes[2] == 0xA0 && bytes[3] == 0xA2; }

// "-1.50": the sign, then whole and hundredths of the absolute centimetres.
char* PutAltitude(char* out, std::int32_t centimetres)
{
    const std::int64_t cm = centimetres;  // INT32_MIN has no 32-bit absolute value
    const std::int64_t magnitude = cm < 0 ? -cm : cm;
    if (cm < 0) *out++ = '-';
    out = fixed_text::PutInt(out, magnitude / 100);
    *out++ = '.';
    // Two-digit hundredths: -150 cm gives "-1.50" and 7 cm gives "0.07".
    return fixed_text::PutInt(out, magnitude % 100, 2);
}

// Writes no terminator; the 256-byte buffers must hold each whole sentence or line.
char* PutText(char* out, const char* text)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

// "hhmmss.sss", as both sentences give the time.
char* PutNmeaTime(char* out, const DateTimeParts& t, int msec)
{
    out = fixed_text::PutInt(out, t.hour, 2);
    out = fixed_text::PutInt(out, t.minute, 2);
    out = fixed_text::PutInt(out, t.second, 2);
    *out++ = '.';
    // The caller reduces msec mod 1000, which keeps this field three digits wide.
    return fixed_text::PutInt(out, msec, 3);
}

// "ddmm.mmmm,N,dddmm.mmmm,E", as both sentences give the position.
char* PutNmeaPosition(char* out, const NmeaCoordinate& lat, const NmeaCoordinate& lon)
{
    out = fixed_text::PutInt(out, lat.degrees, 2);
    out = PutText(out, lat.minutes);
    *out++ = ',';
    *out++ = lat.hemisphere;
    *out++ = ',';
    out = fixed_text::PutInt(out, lon.degrees, 3);
    out = PutText(out, lon.minutes);
    *out++ = ',';
    *out++ = lon.hemisphere;
    return out;
}

// Appends the sentence from its '$' at start to end, and its checksum.
void AppendSentence(std::string& text, const char* start, const char* end)
{
    // The offset where the sentence starts is taken before appending, so the checksum covers only
    // this sentence and not the text already there.
    const std::size_t at = text.size();
    text.append(start, end);
    AppendNmeaChecksum(text, at);
}

// Days from 1899-12-30, where the PLT format counts from, to 1970-01-01.
constexpr long kPltDaysTo1970 = 25569;

// The GPX and KML runs read the same NMEA file and write different files, so
// they run side by side, each on a thread of its own with its own time limit.
// Meanwhile this thread keeps the window alive and says what runs.
std::array<std::string, 2> RunGpsbabelPair(Frontend& ui, const std::array<std::vector<std::string>, 2>& arguments,
                                           const std::array<std::string, 2>& outputNames,
                                           const std::string& directory, int timeoutMs)
{
    // Each thread writes only its own slot of problems, so no lock is needed; running counts the
    // threads that have not finished.
    std::array<std::string, 2> problems;
    std::atomic<int> running{2};
    std::array<std::thread, 2> runs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The lambda captures locals by reference. The joins below keep those locals alive until
        // both threads are done.
        runs[i] = std::thread([&, i] {
            problems[i] = RunGpsbabel(arguments[i], outputNames[i], directory, timeoutMs, {});
            --running;
        });
    }
    const std::string what = "GPSBabel writing " + outputNames[0] + " and " + outputNames[1];
    const auto start = std::chrono::steady_clock::now();
    int shown = -1;
    // Polls every 50 ms so the window keeps handling messages. The activity text is updated only
    // when the count of whole seconds changes.
    while (running > 0) {
        const auto seconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        if (seconds != shown) {
            shown = seconds;
            ui.ShowActivity(what, seconds);
        }
        ui.PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The joins are needed before the std::thread objects are destroyed and before problems is
    // returned.
    for (std::thread& run : runs) run.join();
    ui.ShowActivity({}, shown);
    return problems;
}

std::filesystem::path OutputPath(const TrackExportOptions& options, const std::string& name)
{
    // An empty output directory leaves the bare name, which resolves against the current
    // directory.
    if (options.outputDirectory.empty()) return PathOf(name);
    return PathOf(options.outputDirectory) / PathOf(name);
}

}  // namespace

std::size_t WriteNmeaBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text)
{
    text.clear();
    // A block that starts with the header mark and has 0xFD at byte 6 drops its first two records.
    // The count check keeps an empty block from being read, and count < 2 keeps the subtraction
    // from wrapping.
    if (count > 0 && firstRecord[6] == 0xFD && StartsWithHeaderMark(firstRecord)) {
        firstRecord += 2 * kSbpRecordSize;
        count = count < 2 ? 0 : count - 2;
    }
    using fixed_text::PutInt;
    // One buffer serves both sentences: AppendSentence copies the RMC sentence into text before
    // the GGA sentence is built over it.
    char sentence[256];
    for (std::size_t i = 0; i < count; ++i) {
        const SbpRecord r = DecodeSbpRecord(firstRecord + i * kSbpRecordSize);
        DateTimeParts t;
        DecodePackedDateTime(r.utc, t);  // written whatever its validity
        const NmeaCoordinate lat = ToNmeaCoordinate(r.latitude, 'N', 'S');
        const NmeaCoordinate lon = ToNmeaCoordinate(r.longitude, 'E', 'W');
        // 1234 is written as .234.
        const int msec = r.msec % 1000;

        // $GPRMC,hhmmss.sss,A,position,speed,course,ddmmyy,,
        char* out = PutText(sentence, "$GPRMC,");
        out = PutNmeaTime(out, t, msec);
        out = PutText(out, ",A,");
        out = PutNmeaPosition(out, lat, lon);
        *out++ = ',';
        // cm/s to knots with two decimals: 200 cm/s becomes 7200 times the factor, about 3.89.
        out = fixed_text::PutFixed(out, r.speed * 36 * kKnotsPer36CmPerSecond, 2, 0, ' ');
        *out++ = ',';
        out = PutInt(out, r.course / 100);
        *out++ = '.';
        // A course of 9050 is written as 90.50.
        out = PutInt(out, r.course % 100, 2);
        *out++ = ',';
        out = PutInt(out, t.day, 2);
        out = PutInt(out, t.month, 2);
        // Year mod 100 keeps the ddmmyy field six digits long.
        out = PutInt(out, t.year % 100, 2);
        out = PutText(out, ",,");
        AppendSentence(text, sentence, out);

        // $GPGGA,hhmmss.sss,position,1,satellites,hdop,altitude,M,,,,
        out = PutText(sentence, "$GPGGA,");
        out = PutNmeaTime(out, t, msec);
        *out++ = ',';
        out = PutNmeaPosition(out, lat, lon);
        out = PutText(out, ",1,");
        out = PutInt(out, r.satellites, 2);
        *out++ = ',';
        out = PutInt(out, r.hdop / 5);
        *out++ = '.';
        // hdop is kept times five: 12 gives 2.4, as 12/5 is 2 and the remainder 2 times two is 4.
        out = PutInt(out, (r.hdop % 5) * 2);
        *out++ = ',';
        // Centimetres as metres with two decimals.
        out = PutAltitude(out, r.altitude);
        out = PutText(out, ",M,,,,");
        AppendSentence(text, sentence, out);
    }
    return text.size();
}

std::size_t WritePltBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text, bool withHeader,
                          std::uint32_t* skipped)
{
    text.clear();
    if (withHeader) text.append(kPltHeader);
    using fixed_text::PutInt;
    char line[256];
    for (std::size_t i = 0; i < count; ++i) {
        const SbpRecord r = DecodeSbpRecord(firstRecord + i * kSbpRecordSize);
        DateTimeParts t;
        std::int64_t days = 0;
        // A record that DecodeRecordDay rejects adds one to *skipped, when it is given, and
        // nothing to text.
        if (!DecodeRecordDay(r.utc, t, days)) {
            // Only this record is left out: the rest of its block is good data.
            if (skipped) ++*skipped;
            continue;
        }
        // Days from 1899-12-30 plus the fraction of the day: 06:00:00 adds 0.25.
        const double serial =
            static_cast<double>(days + kPltDaysTo1970) + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
        // Rounds half up: 500 cm is 16.40 ft, written as 16.
        const int feet = static_cast<int>(r.altitude * 0.03280839 + 0.5);
        // "%10.6f,%10.6f,%2d,%8d, %15.7f, %02d-%s-%02d, %02d:%02d:%02d\r\n"
        char* out = fixed_text::PutFixed(line, r.latitude * 1e-7, 6, 10, ' ');
        *out++ = ',';
        out = fixed_text::PutFixed(out, r.longitude * 1e-7, 6, 10, ' ');
        *out++ = ',';
        out = PutInt(out, (r.flags & kSbpFlagBreak) ? 1 : 0, 2, ' ');
        *out++ = ',';
        out = PutInt(out, feet, 8, ' ');
        out = PutText(out, ", ");
        out = fixed_text::PutFixed(out, serial, 7, 15, ' ');
        out = PutText(out, ", ");
        out = PutInt(out, t.day, 2);
        *out++ = '-';
        // Reached only after DecodeRecordDay has accepted the date, and that check is what keeps
        // month - 1 inside the table.
        out = PutText(out, kMonthNames[t.month - 1]);
        *out++ = '-';
        out = PutInt(out, 2000 + t.year, 2);
        out = PutText(out, ", ");
        out = PutInt(out, t.hour, 2);
        *out++ = ':';
        out = PutInt(out, t.minute, 2);
        *out++ = ':';
        out = PutInt(out, t.second, 2);
        out = PutText(out, "\r\n");
        text.append(line, out);
    }
    return text.size();
}

std::string StatisticsText(const ConvertStatistics& s)
{
    return "[Total:" + std::to_string(s.total) + ",No Fix:" + std::to_string(s.noFix) +
           ",Bad:" + std::to_string(s.bad) + "]";
}

void ExportSbpText(std::span<const std::uint8_t> data, ConvertStatistics& statistics,
                   const std::function<void(std::string_view)>& nmeaText,
                   const std::function<void(std::string_view)>& pltText)
{
    data = SbpRecordData(data);
    const std::size_t records = data.size() / kSbpRecordSize;
    // statistics is reset here rather than by the caller; bad is filled later by the PLT pass.
    statistics = {};
    statistics.total = static_cast<std::uint32_t>(records);
    for (std::size_t i = 0; i < records; ++i)
        if (!HasFix(DecodeSbpRecord(data.data() + i * kSbpRecordSize))) ++statistics.noFix;

    std::string text;
    // One buffer for every block of both passes, so each callback must use the text before the
    // next block clears it.
    text.reserve(kExportTextBufferSize);
    for (std::size_t first = 0; first < records; first += kExportBlockRecords) {
        WriteNmeaBlock(data.data() + first * kSbpRecordSize, std::min(kExportBlockRecords, records - first), text);
        nmeaText(text);
    }
    // The PLT pass starts only after the last NMEA block has been delivered; only the block with
    // first == 0 gets the header.
    for (std::size_t first = 0; first < records; first += kExportBlockRecords) {
        WritePltBlock(data.data() + first * kSbpRecordSize, std::min(kExportBlockRecords, records - first), text,
                      first == 0, &statistics.bad);
        pltText(text);
    }
}

bool WriteNmeaAndPltFiles(std::span<const std::uint8_t> data, const std::string& nmeaPath,
                          const std::string& pltPath, ConvertStatistics& statistics,
                          std::vector<std::string>& problems)
{
    // Both files are opened before any text is produced, and ExportSbpText writes to each one
    // through the callbacks.
    OutputFile nmea(nmeaPath);
    OutputFile plt(pltPath);
    ExportSbpText(
        data, statistics, [&nmea](std::string_view text) { nmea.Write(text); },
        [&plt](std::string_view text) { plt.Write(text); });
    const std::string nmeaProblem = nmea.Close();
    const std::string pltProblem = plt.Close();

    if (!nmeaProblem.empty()) problems.push_back(nmeaProblem);
    if (!pltProblem.empty()) problems.push_back(pltProblem);
    // Success depends on the NMEA file alone, because GPSBabel reads only that file; a PLT problem
    // is still reported.
    return nmeaProblem.empty();
}

void ConvertSbpData(Frontend& ui, std::span<const std::uint8_t> data, const std::string& baseName,
                    const TrackExportOptions& options, ConvertStatistics& statistics, ConvertReport& report)
{
    // The report starts empty, so problems from an earlier conversion do not carry over.
    report = {};
    const std::string nmeaName = baseName + ".NMEA";
    const std::string gpxName = GpsbabelOutputName(GpsbabelOutput::Gpx, baseName);
    const std::string kmlName = GpsbabelOutputName(GpsbabelOutput::Kml, baseName);
    // GPSBabel's files of an earlier run go now: one that is there afterwards
    // was written by this run, whatever GPSBabel's exit status claims.
    RemoveOldOutput(TextOf(OutputPath(options, gpxName)));
    RemoveOldOutput(TextOf(OutputPath(options, kmlName)));
    const bool nmeaWritten =
        WriteNmeaAndPltFiles(data, TextOf(OutputPath(options, nmeaName)),
                             TextOf(OutputPath(options, baseName + ".plt")), statistics, report.problems);

    // Without the NMEA file neither GPSBabel run can work, so both outputs are reported missing
    // and GPSBabel is not started.
    if (!nmeaWritten) {
        report.problems.push_back(gpxName + " and " + kmlName + " not generated: " + nmeaName + " was not written");
        return;
    }
    // An empty result from FindProgram means the program was not found.
    if (FindProgram(options.gpsbabelProgram).empty()) {
        report.problems.push_back("GPSBabel (" + options.gpsbabelProgram + ") not found: " + gpxName + " and " +
                                  kmlName + " not generated");
        return;
    }
    // GPSBabel gets the name of the NMEA file as written, so it is found on a
    // file system that tells letter case apart. It runs where the files are.
    const std::array<std::string, 2> problems = RunGpsbabelPair(
        ui, {GpsbabelArguments(options.gpsbabelProgram, GpsbabelOutput::Gpx, nmeaName, baseName, options.splitTrack),
             GpsbabelArguments(options.gpsbabelProgram, GpsbabelOutput::Kml, nmeaName, baseName, options.splitTrack)},
        {gpxName, kmlName}, options.outputDirectory, options.gpsbabelTimeoutMs);
    for (const std::string& problem : problems)
        if (!problem.empty()) report.problems.push_back(problem);
    // Index 1 is the KML run; MapViewConvert opens the KML only when this is set.
    report.kmlGenerated = problems[1].empty();
}

int ConvertSbpFile(Frontend& ui, const std::string& sbpFileName, const std::string& baseName,
                   const TrackExportOptions& options, ConvertStatistics& statistics, ConvertReport& report)
{
    // Reset even when loading fails. statistics keeps its earlier values then, because
    // ConvertSbpData is never reached.
    report = {};
    std::vector<std::uint8_t> data;
    bool cut = false;
    const int loaded = LoadWholeFile(sbpFileName, data, &cut);
    if (loaded != kLoadOk) {
        AddLoadProblemLine(ui, sbpFileName, loaded);
        return loaded;
    }
    // A cut file is still converted from the bytes that were loaded, and the user is told how
    // many.
    if (cut)
        ui.AddProgressLine(sbpFileName + " is longer than " + std::to_string(kWholeFileLimit) +
                           " bytes: only its first " + std::to_string(kWholeFileLimit) + " bytes are converted");

    ConvertSbpData(ui, data, baseName, options, statistics, report);
    return loaded;
}

int MapViewConvert(Frontend& ui, const std::string& sbpFileName, const TrackExportOptions& options,
                   ConvertStatistics& statistics, bool& showStatistics)
{
    // Stays false on every early exit except file-not-found, which asks for the statistics to be
    // shown.
    showStatistics = false;
    const std::filesystem::path path = PathOf(sbpFileName);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) {
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(sbpFileName + " not found!");
        showStatistics = true;
        return kConvertFailed;
    }
    const std::string extension = TextOf(path.extension());
    // A file with no extension passes; any other extension must contain "sbp" exactly as written.
    if (!extension.empty() && extension.find("sbp") == std::string::npos) {
        ui.ShowMessage("Wrong .SBP file Error");
        return kConvertFailed;
    }
    // The stem names every output: track.sbp gives track.NMEA, track.plt and GPSBabel's GPX and
    // KML names.
    const std::string baseName = TextOf(path.stem());

    ui.SetCursor(Cursor::Hourglass);
    ui.AddProgressLine("converting...");
    ConvertReport report;
    const int loaded = ConvertSbpFile(ui, sbpFileName, baseName, options, statistics, report);
    int result = kConvertOk;
    // A load failure has already added a progress line in ConvertSbpFile; this adds the message
    // box.
    if (loaded != kLoadOk) {
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(" Failed to generate KML file!");
        result = kConvertFailed;
    } else if (!report.problems.empty()) {
        // Whatever was written stays; the user learns which files are missing.
        std::string text;
        // Problems are joined with newlines, with none before the first.
        for (const std::string& line : report.problems) text += (text.empty() ? "" : "\n") + line;
        ui.SetCursor(Cursor::Arrow);
        ui.ShowMessage(text);
        result = kConvertFailed;
    } else {
        DelayPumping(ui, options.generatedLinePauseMs);
        ui.AddProgressLine(baseName + ".kml(plt,nmea,gpx) files generated");
        DelayPumping(ui, options.generatedLinePauseMs);
    }
    // The KML is opened even when other problems were reported, as long as its own run succeeded.
    if (options.openKml && report.kmlGenerated) {
        // absolute gives the document opener a full path even when outputDirectory is relative or
        // empty.
        const std::filesystem::path kml = std::filesystem::absolute(OutputPath(options, baseName + ".kml"), ec);
        if (!OpenDocument(TextOf(kml))) ui.ShowMessage("Cannot open " + TextOf(kml) + ": no program to open it with");
    }
    ui.SetCursor(Cursor::Arrow);
    showStatistics = true;
    return result;
}

// Checks existence first and shows its own message; MapViewConvert then checks again and also
// rejects directories.
int OfflineConvert(Frontend& ui, const std::string& sbpFileName, const TrackExportOptions& options,
                   ConvertStatistics& statistics, bool& showStatistics)
{
    showStatistics = false;
    std::error_code ec;
    if (!std::filesystem::exists(PathOf(sbpFileName), ec)) {
        ui.ShowMessage("File not exist!");
        return kConvertFailed;
    }
    return MapViewConvert(ui, sbpFileName, options, statistics, showStatistics);
}

}  // namespace kr29
