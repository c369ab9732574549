// SPDX-License-Identifier: GPL-3.0-or-later
// What a user of the command line meets first: usage errors, --help and
// --version, an empty port list, files that are not files, and the lines of
// a download and a built-in test, against the emulator over a real pseudo-terminal.
#include <glob.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "emulator.h"
#include "line_trace.h"
#include "link/link_frame.h"
#include "sim_host.h"
#include "transfer/track_upload.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using test::Kr29;
using test::RunShell;

using Bytes = std::vector<std::uint8_t>;

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1); }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    Emulator& StartDevice(EmulatorOptions options = {})
    {
        options.portDir = dir / "ports";
        options.bitMs = 50;
        device = std::make_unique<Emulator>(options);
        EXPECT_TRUE(device->Start()) << device->LastError();
        return *device;
    }

    test::TempDir dir;
    std::unique_ptr<Emulator> device;
};

TEST_F(CommandLineTest, UsageHelpAndVersion)
{
    struct Case {
        std::string command;
        int status;
        std::string expected;  // a part of the output
    } const cases[] = {
        {std::string(KR29_CLI_PATH) + " --baud 46080 info", 2,
         "46080 is not a baud rate of the device; use one of 4800 9600 19200 38400 57600 115200 230400 460800"},
        {std::string(KR29_CLI_PATH) + " --baud 4800x info", 2, "is not a baud rate"},
        {std::string(KR29_CLI_PATH) + " --record /proc/no-such-dir/trace.jsonl info", 2,
         "Cannot write /proc/no-such-dir/trace.jsonl"},
        {std::string(KR29_CLI_PATH) + " --help", 0, "Usage: kr29 [OPTIONS]"},
        {std::string(KR29_CLI_PATH) + " --version", 0, "kr29 " KR29_VERSION "\n"},
        {std::string(KR29_SIM_PATH) + " --version", 0, "kr29-sim " KR29_VERSION "\n"},
#ifdef KR29_UPDATER_PATH
        {std::string(KR29_UPDATER_PATH) + " --version", 0, "kr29-updater " KR29_VERSION "\n"},
        {std::string(KR29_UPDATER_PATH) + " --full --record", 2, "kr29-updater: --record needs the name of the file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int status = -1;
        const std::string out = RunShell(c.command, status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_EQ(out.find(KR29_SOURCE_DIR), std::string::npos) << "a build path in what users see: " << out;
    }
}

TEST_F(CommandLineTest, PortsSaysWhereToLookWhenThereIsNone)
{
    glob_t g{};
    const bool devicesPlugged = ::glob("/dev/ttyACM*", 0, nullptr, &g) == 0 ||
                                ::glob("/dev/ttyUSB*", GLOB_APPEND, nullptr, &g) == 0;
    ::globfree(&g);
    if (devicesPlugged) GTEST_SKIP() << "a USB serial device is plugged in here";
    int status = -1;
    const std::string out = Kr29("ports", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No serial port found."), std::string::npos) << out;
    EXPECT_NE(out.find(dir / "ports"), std::string::npos) << out;
    EXPECT_NE(out.find("/dev/ttyACM*"), std::string::npos) << out;
}

TEST_F(CommandLineTest, FilesThatAreNotRegularFilesAreRefusedAtOnce)
{
    const std::string fifo = dir / "pipe.sbp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string args;
        std::string message;  // the command's own message for a file it cannot load
    } const cases[] = {
        {"convert " + test::ShellWord(fifo), " Failed to generate KML file!"},
        {"--port COM200 update " + test::ShellWord(fifo), fifo + " open error!!"},
        {"--yes --port COM200 track-upload " + test::ShellWord(fifo), "Load trk file(64K bin) failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string out = Kr29(c.args, status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(fifo + " is not a regular file\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(CommandLineTest, ConvertSaysWhileGpsbabelRuns)
{
    // A GPSBabel that takes a while: copies its input to its output after 1.5 s.
    const std::string fake = dir / "slow-gpsbabel";
    std::ofstream(fake) << "#!/bin/sh\n"
                           "while [ $# -gt 0 ]; do case \"$1\" in -f) in=\"$2\";; -F) out=\"$2\";; esac; shift; done\n"
                           "sleep 1.5; cp \"$in\" \"$out\"\n";
    ::chmod(fake.c_str(), 0755);
    std::filesystem::create_directory(dir / "work");
    Bytes record(32, 0);
    record[1] = 5;
    std::ofstream(dir / "work/ride.sbp", std::ios::binary).write(reinterpret_cast<const char*>(record.data()), 32);
    int status = -1;
    const std::string out =
        RunShell(test::ShellWord(KR29_CLI_PATH) + " convert --gpsbabel " + test::ShellWord(fake) + " ride.sbp", status, dir / "work");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("GPSBabel writing ride.gpx and ride.kml: 0 s\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ride.kml(plt,nmea,gpx) files generated"), std::string::npos) << out;
}

TEST_F(CommandLineTest, DownloadPrintsItsSummaryOnce)
{
    Emulator& dev = StartDevice();
    for (const char* quiet : {"", "--quiet "}) {
        SCOPED_TRACE(*quiet ? "quiet" : "with progress lines");
        int status = -1;
        const std::string out =
            Kr29(std::string(quiet) + "--yes --port " + dev.ComName() + " download -o " + test::ShellWord(dir / "log.sbp"), status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(Occurrences(out, "===Summary==="), 1u) << out;
        EXPECT_EQ(Occurrences(out, " cum="), 1u) << out;
    }
}

TEST_F(CommandLineTest, SelftestSaysWhenTheBatteryQueryGotNoAnswer)
{
    EmulatorOptions options;
    options.ignore.push_back(msg::kBattery);
    Emulator& dev = StartDevice(options);
    int status = -1;
    const std::string out = Kr29("--port " + dev.ComName() + " selftest", status);
    EXPECT_EQ(status, 0) << out;  // every item passed; the battery is not an item's result
    EXPECT_NE(out.find("Battery value: no answer from the device\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Battery value: 0"), std::string::npos) << out;
}

TEST_F(CommandLineTest, TrackUploadFindsItsImageWhateverTheLetterCase)
{
    Emulator& dev = StartDevice();
    Bytes image(kTrackMemorySize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::filesystem::create_directory(dir / "work");
    std::ofstream(dir / "work/kr29_trk_64kb_x.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    int status = -1;
    const std::string out =
        RunShell(test::ShellWord(KR29_CLI_PATH) + " --yes --quiet --port " + dev.ComName() + " track-upload", status,
                 dir / "work");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(dev.TrackBytes() == image);
}

// Ctrl+C in the middle of a download: the port is closed (its settings put
// back) before the program ends with 130, and the device answers the next run.
TEST_F(CommandLineTest, CtrlCDuringADownloadClosesThePortAndEnds)
{
    EmulatorOptions options;
    options.points = 20000;     // 640 KB ...
    options.lineRate = 20000;   // ... at 20 KB/s: half a minute, far longer than the wait below
    Emulator& dev = StartDevice(options);
    int status = -1;
    std::string out = RunShell("timeout --foreground --preserve-status -s INT 5 " + test::ShellWord(KR29_CLI_PATH) + " --port " +
                                   dev.ComName() + " download -o log.sbp",
                               status, dir.path());
    EXPECT_EQ(status, 130) << out;
    EXPECT_NE(out.find("Interrupted; " + dev.DevicePath() + " closed."), std::string::npos) << out;
    EXPECT_EQ(out.find("Saved"), std::string::npos) << out;

    out = Kr29("--port " + dev.ComName() + " info", status);
    EXPECT_EQ(status, 0) << out;
}

// The hex of every event of a kind, joined, from a trace's lines.
Bytes TraceBytes(const std::vector<std::string>& lines, const std::string& event)
{
    Bytes bytes;
    for (const std::string& line : lines) {
        if (line.find("\"event\":\"" + event + "\"") == std::string::npos) continue;
        const std::size_t at = line.find("\"hex\":\"") + 7;
        for (std::size_t i = at; i + 1 < line.size() && line[i] != '"'; i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST_F(CommandLineTest, RecordWritesEveryByteOfTheLineAndCanMaskTheIdentity)
{
    struct Case {
        const char* name;
        std::string options;  // before the command
        bool byEnvironment;
        bool anonymous;
    } const cases[] = {
        {"--record", "--record %s", false, false},
        {"KR29_RECORD", "", true, false},
        {"--record-anonymous", "--record %s --record-anonymous", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions o;
        o.serial = 987654;
        o.username = "Bob";
        StartDevice(o);
        const std::string trace = dir / "trace.jsonl";
        std::string options = c.options;
        if (const std::size_t at = options.find("%s"); at != std::string::npos) options.replace(at, 2, test::ShellWord(trace));
        const std::string env = c.byEnvironment ? "env KR29_RECORD=" + test::ShellWord(trace) + " " : "";
        int status = -1;
        const std::string out = RunShell(env + test::ShellWord(KR29_CLI_PATH) + " " + options + " info", status);
        ASSERT_EQ(status, 0) << out;

        std::ifstream in(trace);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[0], "{\"format\":\"kr29-line-trace\",\"version\":1}");
        EXPECT_NE(lines[1].find("\"event\":\"start\",\"program\":\"kr29\""), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("\"info\"]"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("\"event\":\"open\",\"port\":\"" + device->ComName() + "\""), std::string::npos)
            << lines[2];
        EXPECT_NE(lines.back().find("\"event\":\"close\""), std::string::npos) << lines.back();

        // What went each way is what the device took in and gave out.
        Bytes requests;
        for (const ReceivedFrame& f : device->ReceivedFrames()) {
            const Bytes frame = BuildFrame(f.id, f.data.data(), static_cast<std::uint16_t>(f.data.size()));
            requests.insert(requests.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(TraceBytes(lines, "send"), requests);
        FrameParser parser;
        std::optional<Bytes> status85;
        for (std::uint8_t b : TraceBytes(lines, "recv")) {
            if (parser.Feed(b) && parser.replyBuffer[0] == 0x85)
                status85 = Bytes(parser.replyBuffer.begin(), parser.replyBuffer.begin() + parser.replyLength);
        }
        ASSERT_TRUE(status85) << "the status answer, with a valid checksum";
        const std::uint32_t serial = (*status85)[9] | (*status85)[10] << 8 | (*status85)[11] << 16 |
                                     static_cast<std::uint32_t>((*status85)[12]) << 24;
        const std::string name(status85->begin() + 13, status85->end() - 1);
        EXPECT_EQ(serial, c.anonymous ? 0u : 987654u);
        EXPECT_EQ(name, c.anonymous ? "xxx" : "Bob");
        device.reset();
    }
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words of the trace's start event after the program, as recorded.
std::vector<std::string> RecordedCommand(const std::string& trace)
{
    const std::string text = FileText(trace);
    const std::size_t begin = text.find("\"command\":[");
    const std::size_t end = text.find(']', begin);
    std::vector<std::string> words;
    for (std::size_t at = text.find('"', begin + 11); at < end; at = text.find('"', text.find('"', at + 1) + 1))
        words.push_back(text.substr(at + 1, text.find('"', at + 1) - at - 1));
    return words;
}

// The recorded command's arguments, as shell words for a replay: without the
// program, its own --record, --record-anonymous and --port.
std::string ReplayArguments(const std::vector<std::string>& words)
{
    std::string again;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--record" || words[i] == "--port") {
            ++i;
        } else if (words[i] != "--record-anonymous") {
            again += " " + test::ShellWord(words[i]);
        }
    }
    return again;
}

std::int32_t I32At(const std::string& bytes, std::size_t at)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// An anonymous trace hides the identity and where the user has been, and
// still replays: run again with the command it shows, against the replay,
// the host does all it did, the echoes of the identity writes succeed, and
// a download writes the file it wrote, each position moved by one offset.
TEST_F(CommandLineTest, AnonymousTraceHidesTheUserAndReplaysWithItsOwnCommand)
{
    struct Case {
        const char* name;
        std::string args;
        std::string written;     // the file the command writes, in its folder
        std::size_t recordSize;  // of what it holds
        std::size_t latitudeAt;
    } const cases[] = {
        {"download", "download -o 000987654_Bob_20260501.sbp --block-kb 2", "000987654_Bob_20260501.sbp", 32, 12},
        {"track-download", "track-download", "KR29_TRK_64KB.bin", 16, 4},
        {"set-serial", "set-serial 4242", "", 0, 0},
        {"set-username", "set-username Bob", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path recorded = dir / (std::string(c.name) + " recorded");
        const std::filesystem::path replayed = dir / (std::string(c.name) + " replayed");
        std::filesystem::create_directories(recorded);
        std::filesystem::create_directories(replayed);
        EmulatorOptions o;
        o.serial = 987654;
        o.username = "Bob";
        o.points = 200;
        StartDevice(o);
        const std::string trace = recorded / "trace.jsonl";
        int status = -1;
        std::string out = RunShell(test::ShellWord(KR29_CLI_PATH) + " --record " + test::ShellWord(trace) +
                                       " --record-anonymous --port " + device->ComName() + " " + c.args,
                                   status, recorded);
        ASSERT_EQ(status, 0) << out;
        device.reset();

        const std::string text = FileText(trace);
        for (const char* hidden : {"987654", "Bob", "426F62", "06120F00", "92100000", "by-id"})
            EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in\n" << text.substr(0, 600);

        std::vector<std::string> words = RecordedCommand(trace);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0], "kr29");
        EXPECT_EQ(std::count(words.begin(), words.end(), "4242"), 0);
        const std::string again = ReplayArguments(words);
        EmulatorOptions r;
        r.portDir = dir / "ports";
        r.replayFile = trace;
        r.replayFast = true;
        device = std::make_unique<Emulator>(r);
        ASSERT_TRUE(device->Start()) << device->LastError();
        out = RunShell(test::ShellWord(KR29_CLI_PATH) + " --port " + device->ComName() + again, status, replayed);
        EXPECT_EQ(status, 0) << again << "\n" << out;
        const ReplayProgress progress = device->Replay();
        EXPECT_FALSE(progress.failed) << again;
        EXPECT_EQ(progress.played, progress.total) << again;
        device.reset();

        if (c.written.empty()) continue;
        const std::string before = FileText(recorded / c.written);
        std::string after;
        for (const auto& entry : std::filesystem::directory_iterator(replayed)) after = FileText(entry.path());
        ASSERT_EQ(after.size(), before.size());
        ASSERT_GT(before.size(), 0u);
        // Every position moved by one offset, every other byte as it was.
        std::optional<std::pair<std::int64_t, std::int64_t>> shift;
        std::size_t moved = 0;
        for (std::size_t at = 0; at + c.recordSize <= before.size(); at += c.recordSize) {
            const std::size_t lat = at + c.latitudeAt;
            const std::int64_t dLat = std::int64_t{I32At(after, lat)} - I32At(before, lat);
            std::int64_t dLon = std::int64_t{I32At(after, lat + 4)} - I32At(before, lat + 4);
            dLon = (dLon % 3600000000 + 3600000000) % 3600000000;
            if (dLat != 0 || dLon != 0) {
                ++moved;
                if (!shift) shift.emplace(dLat, dLon);
                EXPECT_EQ(*shift, std::make_pair(dLat, dLon)) << "record at " << at;
            }
            std::string b = before.substr(at, c.recordSize), a = after.substr(at, c.recordSize);
            b.replace(c.latitudeAt, 8, 8, '\0');
            a.replace(c.latitudeAt, 8, 8, '\0');
            EXPECT_EQ(a, b) << "record at " << at;
        }
        EXPECT_GT(moved, 0u);
    }
}

// A user's anonymous traces, as shared: a unit that streams NMEA, a port given
// by its /dev/serial/by-id name, an output file given as -oFILE, a line that
// puts a stray A0, a cut length and a trailer gap in front of the frames. In
// no form the line carries them (frame bytes, NMEA text, the command, the
// events' other fields) may the serial number, the user name, the port's USB
// serial, the file's name or a position stand; the download still replays.
TEST_F(CommandLineTest, AnonymousTracesOfAFaultyLineGiveNoOneAway)
{
    const std::filesystem::path byId = dir / "by-id";
    const std::filesystem::path work = dir / "work";
    std::filesystem::create_directories(byId);
    std::filesystem::create_directories(work);
    const std::filesystem::path port = byId / "usb-Vendor_KR29_QX81ZK42-if00";

    // Each command from a unit of its own; the host gives a connect up on
    // one damaged answer, so the frame-losing faults hit the download only,
    // whose blocks are asked for again (with this seed, each fault at least
    // once and never twice in a row).
    struct Run {
        const char* command;
        bool losesFrames;
    } const runs[] = {
        {"info", false},
        {"download -o000987654_Bob_20260501.sbp --block-kb 2", true},
        {"track-download", false},
        {"set-username Bob", false},
    };
    std::string all;       // every trace's text
    Bytes line;            // every byte of every trace, each way
    std::string download;  // the download's trace
    FaultCounters faults;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.command);
        EmulatorOptions o;
        o.serial = 987654;
        o.username = "Bob";
        o.points = 1000;
        o.nmea = true;
        o.trailerGap = 0.2;
        if (run.losesFrames) {
            o.strayStart = 0.06;
            o.cutLength = 0.06;
            o.seed = 4;
        }
        StartDevice(o);
        std::filesystem::remove(port);
        std::filesystem::create_symlink(device->DevicePath(), port);
        const std::string trace = dir / (std::string(run.command).substr(0, 4) + ".jsonl");
        int status = -1;
        const std::string out =
            RunShell(test::ShellWord(KR29_CLI_PATH) + " --record " + test::ShellWord(trace) +
                         " --record-anonymous --port " + test::ShellWord(port.string()) + " " + run.command,
                     status, work);
        ASSERT_EQ(status, 0) << out;
        const std::string text = FileText(trace);
        all += text;
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        for (const char* event : {"recv", "send", "unsent"}) {
            const Bytes bytes = TraceBytes(lines, event);
            line.insert(line.end(), bytes.begin(), bytes.end());
        }
        if (run.losesFrames) download = trace;
        const FaultCounters f = device->Faults();
        faults.strayStarts += f.strayStarts;
        faults.lengthsCut += f.lengthsCut;
        faults.trailerGaps += f.trailerGaps;
        device.reset();
    }
    EXPECT_GT(faults.strayStarts, 0u);
    EXPECT_GT(faults.lengthsCut, 0u);
    EXPECT_GT(faults.trailerGaps, 0u);
    const auto lineHas = [&](const Bytes& part) {
        return std::search(line.begin(), line.end(), part.begin(), part.end()) != line.end();
    };
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    ASSERT_TRUE(lineHas(text("$GPRMC,"))) << "the unit streamed NMEA";

    // As text anywhere in the traces, and as bytes on the line.
    for (const char* hidden : {"987654", "Bob", "QX81ZK42", "Vendor", "by-id", "000987654_Bob", "/dev/"}) {
        EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
        EXPECT_FALSE(lineHas(text(hidden))) << hidden;
    }
    EXPECT_FALSE(lineHas({0x06, 0x12, 0x0F, 0x00})) << "the serial number's bytes";
    // The NMEA stream's position (22.5123 N 114.0512 E, walking) as its sentences write it.
    for (const char* position : {",2230.", ",11403."}) EXPECT_FALSE(lineHas(text(position))) << position;
    // Each position of the log and of the track memory, as their records hold them.
    const std::string log = FileText(work / "000987654_Bob_20260501.sbp");
    const std::string track = FileText(work / "KR29_TRK_64KB.bin");
    ASSERT_GT(log.size(), 0u);
    std::size_t sought = 0;
    const std::tuple<const std::string*, std::size_t, std::size_t> images[] = {{&log, 32, 12}, {&track, 16, 4}};
    for (const auto& [image, size, latitudeAt] : images) {
        for (std::size_t at = 0; at + size <= image->size(); at += size) {
            for (std::size_t field : {latitudeAt, latitudeAt + 4}) {
                const std::int32_t value = I32At(*image, at + field);
                if (value == 0 || value == -1) continue;
                ++sought;
                const Bytes raw(image->begin() + static_cast<std::ptrdiff_t>(at + field),
                                image->begin() + static_cast<std::ptrdiff_t>(at + field + 4));
                EXPECT_FALSE(lineHas(raw)) << "position " << value << " of the record at " << at;
            }
        }
    }
    EXPECT_GT(sought, 0u);

    // The download's trace replays with the command it shows.
    std::vector<std::string> words = RecordedCommand(download);
    const std::string again = ReplayArguments(words);
    EXPECT_NE(std::find(words.begin(), words.end(), "-ofile.sbp"), words.end()) << again;
    EmulatorOptions r;
    r.portDir = dir / "ports";
    r.replayFile = download;
    r.replayFast = true;
    device = std::make_unique<Emulator>(r);
    ASSERT_TRUE(device->Start()) << device->LastError();
    const std::filesystem::path replayed = dir / "replayed";
    std::filesystem::create_directories(replayed);
    int status = -1;
    const std::string out =
        RunShell(test::ShellWord(KR29_CLI_PATH) + " --port " + device->ComName() + again, status, replayed);
    EXPECT_EQ(status, 0) << again << "\n" << out;
    const ReplayProgress progress = device->Replay();
    EXPECT_FALSE(progress.failed) << again;
    EXPECT_EQ(progress.played, progress.total) << again;
    EXPECT_EQ(FileText(replayed / "file.sbp").size(), log.size());
}

// A fault that takes several commands: a command that opens no port leaves
// the trace of the one before alone, and a folder keeps a trace per run.
TEST_F(CommandLineTest, RecordLeavesTheTracesOfOtherRunsAlone)
{
    StartDevice();
    const std::string kr29 = test::ShellWord(KR29_CLI_PATH);
    const std::string trace = dir / "trace.jsonl";
    const std::string byEnvironment = "env KR29_RECORD=" + test::ShellWord(trace) + " ";
    int status = -1;
    std::string out = RunShell(byEnvironment + kr29 + " info", status);
    ASSERT_EQ(status, 0) << out;
    const std::string infoTrace = FileText(trace);
    ASSERT_NE(infoTrace.find("\"event\":\"recv\""), std::string::npos) << infoTrace;
    for (const std::string& command : {byEnvironment + kr29 + " convert " + test::ShellWord(dir / "none.sbp"),
                                       byEnvironment + kr29 + " ports",
                                       kr29 + " --record " + test::ShellWord(trace) + " report " +
                                           test::ShellWord(dir / "none.sbp")}) {
        RunShell(command, status);
        EXPECT_EQ(FileText(trace), infoTrace) << command;
    }
    // The doctor opens the port and asks for a sign of life: that is traced.
    out = RunShell(byEnvironment + kr29 + " --port " + device->ComName() + " doctor", status);
    EXPECT_EQ(status, 0) << out;
    const std::string doctorTrace = FileText(trace);
    EXPECT_NE(doctorTrace.find("\"doctor\"]"), std::string::npos) << doctorTrace;
    EXPECT_NE(doctorTrace.find("\"event\":\"send\",\"hex\":\"A0A20100010100B0B3\""), std::string::npos) << doctorTrace;
    EXPECT_NE(doctorTrace.find("\"event\":\"recv\""), std::string::npos) << doctorTrace;

    const std::string folder = dir / "traces, J\xC3\xBCrgen";
    std::filesystem::create_directory(folder);
    for (int run = 0; run < 2; ++run) {
        out = RunShell("env KR29_RECORD=" + test::ShellWord(folder) + " " + kr29 + " info", status);
        ASSERT_EQ(status, 0) << out;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
        const std::string text = FileText(entry.path().string());
        EXPECT_EQ(text.rfind("{\"format\":\"kr29-line-trace\",\"version\":1}\n", 0), 0u) << text;
        EXPECT_NE(text.find("\"event\":\"close\""), std::string::npos) << text;
    }
    ASSERT_EQ(names.size(), 2u) << "one file per run";
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("kr29-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 6), ".jsonl") << name;
    }
}

// What is in the trace's place and is no file is refused at once (a named
// pipe would keep the open waiting for a reader) and left as it is; a link
// to a file is replaced, and the file it pointed to keeps its contents.
TEST_F(CommandLineTest, RecordRefusesWhatIsNoFile)
{
    StartDevice();
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string toDevice = dir / "to device";
    std::filesystem::create_symlink("/dev/null", toDevice);
    const std::string kept = dir / "kept.txt";
    std::ofstream(kept) << "kept";
    const std::string toFile = dir / "to file";
    std::filesystem::create_symlink(kept, toFile);
    const struct {
        std::string path;
        int status;
        std::string says;
    } cases[] = {
        {pipe, 2, ": not a regular file"},
        {toDevice, 2, ": a link to something that is not a regular file"},
        {toFile, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int status = -1;
        const std::string out = RunShell(test::ShellWord(KR29_CLI_PATH) + " --record " + test::ShellWord(c.path) + " info",
                                         status, "", 20);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_EQ(std::filesystem::read_symlink(toDevice), "/dev/null");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(toFile)));
    EXPECT_NE(FileText(toFile).find("\"event\":\"recv\""), std::string::npos);
    EXPECT_EQ(FileText(kept), "kept");
}

// Each event reaches the file as it happens: a run killed in the middle of
// its work leaves a trace of what it did until then, one that replays.
TEST_F(CommandLineTest, AKilledRunLeavesItsTraceUpToThatMoment)
{
    EmulatorOptions o;
    o.portDir = dir / "ports";
    o.bitMs = 60000;  // the built-in test outlasts the run
    device = std::make_unique<Emulator>(o);
    ASSERT_TRUE(device->Start()) << device->LastError();
    const std::string trace = dir / "trace.jsonl";
    const std::string script = test::ShellWord(KR29_CLI_PATH) + " --record " + test::ShellWord(trace) +
                               " selftest & run=$!; i=0; "
                               "while [ $i -lt 200 ] && ! grep -q '\"event\":\"recv\"' " +
                               test::ShellWord(trace) +
                               " 2>/dev/null; do sleep 0.05; i=$((i+1)); done; kill -9 $run; wait $run; echo ended $?";
    int status = -1;
    const std::string out = RunShell("sh -c " + test::ShellWord(script), status);
    EXPECT_NE(out.find("ended 137"), std::string::npos) << out;
    const std::string text = FileText(trace);
    EXPECT_NE(text.find("\"event\":\"open\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"event\":\"send\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"event\":\"recv\""), std::string::npos) << text;
    LineTrace replay;
    std::string error;
    ASSERT_TRUE(LoadLineTrace(trace, replay, error)) << error;
    EXPECT_FALSE(replay.exchanges.empty());
}

// A path given as the port must be a serial device: anything else is refused
// as wrong usage before a byte is written to it.
TEST_F(CommandLineTest, PortPathThatIsNoSerialDeviceIsLeftUntouched)
{
    const std::string note = dir / "note.txt";
    std::ofstream(note) << "my notes\n";
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither may pass for a port refused to this user or held by another program.
    const std::string readOnly = dir / "read only.txt";
    std::ofstream(readOnly) << "kept\n";
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string folder = dir / "a folder";
    std::filesystem::create_directory(folder);
    for (const std::string& path : {note, fifo, std::string("/dev/null"), readOnly, folder}) {
        SCOPED_TRACE(path);
        int status = -1;
        const std::string out = Kr29("--port " + test::ShellWord(path) + " info", status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(path + ": not a serial port\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("doctor"), std::string::npos) << out;
    }
    const Bytes kept = test::ReadFileBytes(note);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "my notes\n");
}

// The device's port vanishing in the middle of a download is said once, at
// once, and the download fails as after its time-outs.
TEST_F(CommandLineTest, DeviceVanishingMidDownloadIsReportedAtOnce)
{
    using Clock = std::chrono::steady_clock;
    EmulatorOptions options;
    options.portDir = dir / "ports";
    options.points = 20000;
    options.lineRate = 20000;    // 20 KB/s: the vanishing comes about 1 s in
    options.vanishAfter = 20000;
    device = std::make_unique<Emulator>(options);
    std::atomic<Clock::rep> goneAt{0};
    device->SetEventSink([&](const std::string& event) {
        if (event.find(" gone (vanished") != std::string::npos) goneAt = Clock::now().time_since_epoch().count();
    });
    ASSERT_TRUE(device->Start()) << device->LastError();

    const std::string removed = device->ComName() + ": the device was removed";
    const std::string command = "cd '" + dir.path() + "' && timeout 60 " + KR29_CLI_PATH + " --port " +
                                device->ComName() + " download -o log.sbp 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    Clock::rep saidAt = 0;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        if (saidAt == 0 && std::string(buf).find(removed) != std::string::npos)
            saidAt = Clock::now().time_since_epoch().count();
        out += buf;
    }
    const int status = WEXITSTATUS(::pclose(p));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(Occurrences(out, removed), 1u) << out;
    ASSERT_NE(goneAt.load(), 0) << "the device never vanished: " << out;
    ASSERT_NE(saidAt, 0) << out;
    EXPECT_LT(Clock::duration(saidAt - goneAt.load()), std::chrono::seconds(2)) << out;
}

// A download that fails halfway (the cable pulled) leaves the good log of the
// same name byte for byte, with nothing beside it; a complete one replaces it.
TEST_F(CommandLineTest, AFailedDownloadLeavesTheOldFileAsItWas)
{
    const std::string folder = dir / "Tür öffnen";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string file = folder + "/ride 1.sbp";
    std::ofstream(file, std::ios::binary) << std::string(3200, 'g');
    EmulatorOptions options;
    options.points = 2000;
    options.username = "";
    options.vanishAfter = 30000;  // within the 64000 bytes of the log
    StartDevice(options);
    int status = -1;
    const std::string out = Kr29("--yes --port " + device->ComName() + " download -o '" + file + "'", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Failed to download log data!"), std::string::npos) << out;
    EXPECT_EQ(test::ReadFileBytes(file), Bytes(3200, 'g'));
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"ride 1.sbp"});

    options.vanishAfter = -1;
    StartDevice(options);
    const std::string again = Kr29("--yes --port " + device->ComName() + " download -o '" + file + "'", status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_TRUE(test::ReadFileBytes(file) == device->LogBytes());
}

}  // namespace
}  // namespace kr29
