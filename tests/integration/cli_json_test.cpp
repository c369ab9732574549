// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 --json, read back with a real JSON parser (Qt's): every stdout line is
// an object, the last one the command's result, against the emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/cli_output.h"
#include "firmware_test_support.h"
#include "support/pty_pair.h"
#include "support/run_command.h"
#include "base/whole_file.h"
#include "platform/file_lock.h"
#include "sample_content.h"

namespace kr29 {
namespace {

using test::Bytes;

// stdout only: the JSON channel. stderr may carry plain text.
std::string Kr29Stdout(const std::string& args, int& status)
{
    std::string out;
    FILE* p = ::popen(("timeout 60 " + test::ShellWord(KR29_CLI_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    status = WEXITSTATUS(::pclose(p));
    return out;
}

// Every line parsed; fails the test on a line that is not a JSON object.
std::vector<QJsonObject> JsonLines(const std::string& out)
{
    std::vector<QJsonObject> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << line << " (" << error.errorString().toStdString() << ")";
        lines.push_back(doc.object());
    }
    return lines;
}

// The last line is the result, of this command, with the program's exit status.
QJsonObject ResultOf(const std::string& out, const char* command, int status)
{
    const std::vector<QJsonObject> lines = JsonLines(out);
    if (lines.empty()) {
        ADD_FAILURE() << "no output";
        return {};
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i]["type"].toString(), "result") << out;
    const QJsonObject result = lines.back();
    EXPECT_EQ(result["type"].toString(), "result") << out;
    EXPECT_EQ(result["command"].toString(), command) << out;
    EXPECT_EQ(result["exitCode"].toInt(-1), status) << out;
    EXPECT_EQ(result["ok"].toBool(), status == 0) << out;
    return result;
}

class CommandLineJson : public test::FirmwareUpdateFixture {};

TEST_F(CommandLineJson, DeviceCommandsEndWithTheirResult)
{
    Emulator& dev = StartDevice(OptionsOfUnit(UsualUnit()));  // its identity is checked
    const std::string port = "--port " + dev.ComName() + " ";
    int status = -1;

    std::string out = Kr29Stdout("ports --json", status);
    QJsonObject data = ResultOf(out, "ports", status)["data"].toObject();
    ASSERT_EQ(data["ports"].toArray().size(), 1) << out;
    EXPECT_EQ(data["ports"].toArray()[0].toObject()["name"].toString().toStdString(), dev.ComName());

    out = Kr29Stdout(port + "info --json", status);
    EXPECT_EQ(status, 0);
    data = ResultOf(out, "info", status)["data"].toObject();
    EXPECT_EQ(data["serialNumber"].toInteger(), 12345) << out;
    EXPECT_EQ(data["username"].toString(), "Anna") << out;
    EXPECT_EQ(data["logPoints"].toInt(), 1000) << out;
    EXPECT_FALSE(data["firmware"].toString().isEmpty()) << out;

    out = Kr29Stdout(port + "selftest rtc battery --json", status);
    EXPECT_EQ(status, 0);
    data = ResultOf(out, "selftest", status)["data"].toObject();
    const QJsonArray items = data["items"].toArray();
    ASSERT_EQ(items.size(), 2) << out;
    EXPECT_EQ(items[0].toObject()["name"].toString(), "rtc");
    EXPECT_TRUE(items[1].toObject()["passed"].toBool()) << out;
    EXPECT_TRUE(data["battery"].isDouble()) << out;

    const std::string file = dir / "log.sbp";
    out = Kr29Stdout(port + "download --json -o " + test::ShellWord(file), status);
    EXPECT_EQ(status, 0);
    data = ResultOf(out, "download", status)["data"].toObject();
    EXPECT_EQ(data["file"].toString().toStdString(), file);
    EXPECT_TRUE(data["complete"].toBool()) << out;
    EXPECT_EQ(std::filesystem::file_size(file), 1000u * 32u);
    bool progress = false;
    for (const QJsonObject& line : JsonLines(out)) progress = progress || line["type"].toString() == "progress";
    EXPECT_TRUE(progress) << out;

    // A failure is a result too, with the program's exit status in it.
    out = Kr29Stdout("--port COM201 info --json", status);
    EXPECT_NE(status, 0);
    ResultOf(out, "info", status);
}

TEST_F(CommandLineJson, UpdateGivesTheLabelAndTheOutcome)
{
    EmulatorOptions options;
    options.bootloader = true;
    Emulator& dev = StartDevice(options);
    const Bytes image = test::FirmwareImage(3000, "V1.2B0034C");
    const std::string file = WriteFile("fw.bin", image);
    int status = -1;
    const std::string out = Kr29Stdout("--port " + dev.ComName() + " update --json " + test::ShellWord(file), status);
    EXPECT_EQ(status, 0) << out;
    const QJsonObject data = ResultOf(out, "update", status)["data"].toObject();
    EXPECT_EQ(data["versionLabel"].toString(), "V1.2B0034C") << out;
    EXPECT_TRUE(data["programmed"].toBool()) << out;
    EXPECT_EQ(dev.FirmwareBytes(), image);
}

// kr29 run by sh in workDir; its stdout line by line. With interruptAfter,
// the process gets SIGINT interrupts times (a moment apart, so that the
// second is not merged into the first) once a line holds that text, as a
// user's Ctrl+C in the middle of the work.
std::string Kr29Json(const std::string& command, const std::string& workDir, const std::string& interruptAfter,
                     int interrupts, int& status)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // exec, so that the process the signal goes to is kr29 itself.
        const std::string shell = "cd " + test::ShellWord(workDir) + " && exec " + command + " 2>/dev/null";
        ::execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    FILE* in = ::fdopen(pipeFds[0], "r");
    std::string out;
    bool sent = false;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, in) != nullptr) {
        out += buf;
        if (interruptAfter.empty() || sent || std::string(buf).find(interruptAfter) == std::string::npos) continue;
        for (int i = 0; i < interrupts; ++i) {
            if (i > 0) ::usleep(300000);
            sent = ::kill(pid, SIGINT) == 0;
        }
    }
    std::fclose(in);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return out;
}

// One emulator in the usual port folder, a slow one and a silent line in
// folders of their own, and folders with no port and with a refused one.
class JsonContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"ports", "slow", "paced", "busy", "silent", "none", "refused", "work", "archive-dir"})
            std::filesystem::create_directories(dir / folder);
        ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1);
        ::unsetenv("KR29_PORT");
        // The rows name the usual unit's serial number (12345), whatever unit the run's emulators default to.
        EmulatorOptions usual;
        usual.serial = UsualUnit().serial;
        usual.username = UsualUnit().username;
        usual.fullLog = UsualUnit().fullLog;
        fast = Start("ports", usual);
        EmulatorOptions slowOptions;
        slowOptions.points = 20000;    // 640 KB ...
        slowOptions.lineRate = 20000;  // ... at 20 KB/s: half a minute, far longer than the test waits
        slow = Start("slow", slowOptions);
        EmulatorOptions pacedOptions;
        pacedOptions.points = 60000;     // 1.9 MB ...
        pacedOptions.lineRate = 46080;   // ... on a line as fast as the unit's: 42 s of blocks back to back
        Start("paced", pacedOptions);
        EmulatorOptions busyOptions;
        busyOptions.bitMs = 60000;  // a built-in test that runs far longer than the test waits
        Start("busy", busyOptions);
        // Just beyond what is read of a file: a line says so before the work, which then takes a while.
        const std::vector<std::uint8_t> big = GenerateLogRecords(kWholeFileLimit / 32 + 1);
        std::ofstream(dir / "work/big.sbp", std::ios::binary)
            .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
        std::filesystem::create_symlink(silentLine.slavePath(), dir / "silent/COM6");
        std::filesystem::create_symlink(refusedLine.slavePath(), dir / "refused/COM9");
        // Where the archive's day files of its first log would go, a file.
        std::filesystem::create_directories(dir / "day-trouble/12345");
        std::ofstream(dir / "day-trouble/12345/log-0001") << "in the way";
        std::ofstream(dir / "not-a-dir") << "a file";
    }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    Emulator* Start(const std::string& folder, EmulatorOptions options)
    {
        options.portDir = dir / folder;
        options.stateDir = dir / (folder + "-state");
        emulators.push_back(std::make_unique<Emulator>(options));
        EXPECT_TRUE(emulators.back()->Start()) << emulators.back()->LastError();
        return emulators.back().get();
    }

    test::TempDir dir;
    test::PtyPair silentLine;  // opens, and nothing ever answers
    test::RefusedPty refusedLine;
    std::vector<std::unique_ptr<Emulator>> emulators;
    Emulator* fast = nullptr;
    Emulator* slow = nullptr;
};

// Every regular file under folder with its size and a hash of its bytes:
// what a run stopped by Ctrl+C must leave as it was.
std::map<std::string, std::pair<std::size_t, std::size_t>> FilesUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        files[std::filesystem::relative(it->path(), folder).string()] = {text.size(), std::hash<std::string>{}(text)};
    }
    return files;
}

// Every command that takes --json, on success, on each kind of failure, on
// wrong usage and on Ctrl+C: every line is an object, the last one is the
// only result, and its exitCode is the program's. The rows run in order: the
// later ones read the log the download row wrote.
TEST_F(JsonContract, EveryWayOutEndsWithOneResult)
{
    const std::string work = dir / "work";
    const std::string on = "--port " + fast->ComName() + " ";
    struct Case {
        const char* name;
        std::string folder;  // KR29_PORT_DIR's folder
        std::string args;
        int status;
        std::string command;
        std::string dataHas;  // in the result's data, compact, keys sorted
        std::string event;    // a line of this type comes before the result
        std::string interruptAfter = {};  // Ctrl+C once a line holds this
        int interrupts = 1;
        bool refused = false;  // run as a user the refused port is refused to
    } const cases[] = {
        {"ports", "ports", "ports --json", 0, "ports", "\"name\":\"" + fast->ComName() + "\"", ""},
        {"info", "ports", on + "info --json", 0, "info", "\"serialNumber\":12345", ""},
        {"info, no such port", "ports", "--port COM201 info --json", 3, "info", "", ""},
        {"info, port refused", "refused", "--port COM9 info --json", 4, "info", "", "", "", 1, true},
        {"info, not a serial port", "ports", "--port /proc/sys/kernel/osrelease info --json", 2, "info", "", ""},
        {"info, no answer", "silent", "--port COM6 info --json", 1, "info", "", ""},
        {"selftest", "ports", on + "selftest rtc --json", 0, "selftest", "\"passed\":true", ""},
        {"selftest, unknown item", "ports", on + "selftest clock --json", 2, "selftest", "", ""},
        {"download", "ports", on + "download --json -o log.sbp", 0, "download", "\"complete\":true", "gauge"},
        {"archive", "ports", on + "download --json --archive ../archive-dir", 0, "download",
         "\"complete\":true,\"file\":", "progress"},
        {"archive, not a folder", "ports", on + "download --json --archive ../not-a-dir", 1, "download",
         "\"complete\":false,\"file\":\"\"", ""},
        // The log is in the archive, its day files are not: the run is not complete.
        {"archive, day files not made", "ports", on + "download --json --archive ../day-trouble --by-day", 1,
         "download", "\"complete\":false,\"file\":\"../day-trouble/12345/log-0001.sbp\"", ""},
        {"archive, bad --tz", "ports", on + "download --json --archive ../archive-dir --by-day --tz No/Where", 2,
         "download", "\"complete\":false,\"file\":\"\"", ""},
        {"archive, Ctrl+C while another holds its lock", "ports", on + "download --json --archive ../locked-archive",
         130, "download", "\"complete\":false", "progress", "let go of"},
        {"archive, Ctrl+C", "slow", "download --json --archive ../slow-archive", 130, "download",
         "\"complete\":false", "gauge", "\"type\":\"gauge\""},
        {"update, no file", "ports", on + "update --json missing.bin", 1, "update", "\"programmed\":false", ""},
        {"update, no label", "ports", on + "update --json log.sbp", 1, "update", "\"programmed\":false", "message"},
        {"doctor", "ports", on + "doctor --json", 0, "doctor", "\"answered\":true", ""},
        {"doctor, no such port", "ports", "--port COM201 doctor --json", 3, "doctor", "\"trouble\":\"no-port\"", ""},
        {"doctor, COM0", "ports", "--port COM0 doctor --json", 2, "doctor", "", ""},
        {"convert", "ports", "convert --json log.sbp", 0, "convert", "\"total\":1000", "activity"},
        {"convert, no file", "ports", "convert --json missing.sbp", 1, "convert", "", "message"},
        {"convert, GPSBabel fails", "ports", "convert --json log.sbp --gpsbabel false", 0, "convert",
         "{\"name\":\"log.gpx\",\"writer\":\"kr29\"},{\"name\":\"log.kml\",\"writer\":\"kr29\"}", "progress"},
        {"convert, Ctrl+C", "ports", "convert --json --writer builtin big.sbp", 130, "convert", "", "progress",
         "\"type\":\"progress\""},
        // The second Ctrl+C ends the program at once, while the files are written: their temporaries go too.
        {"convert, Ctrl+C twice", "ports", "convert --json --writer builtin big.sbp", 130, "convert", "", "progress",
         "\"type\":\"progress\"", 2},
        {"report, Ctrl+C", "ports", "report --json big.sbp", 130, "report", "", "progress", "\"type\":\"progress\""},
        {"report", "ports", "report --json log.sbp -o log.html", 0, "report", "\"page\":\"log.html\"", ""},
        {"report, no file", "ports", "report --json missing.sbp", 1, "report", "", "message"},
        {"geotag, not a photo", "ports", "geotag --json --dry-run --camera-zone +02:00 --log log.sbp log.sbp", 1,
         "geotag", "\"failed\":1", "photo"},
        {"geotag, no log", "ports", "geotag --json --log missing.sbp log.sbp", 1, "geotag", "\"error\":", ""},
        {"geotag, unknown zone", "ports", "geotag --json --camera-zone No/Where --log log.sbp log.sbp", 2, "geotag", "",
         ""},
        {"station", "ports", "station --once --json --report report.csv", 0, "station", "\"passed\":1", "unit"},
        {"station, report unusable", "ports", "station --once --json --report .", 1, "station", "", "message"},
        {"station, image without label", "ports", "station --once --json --update log.sbp --report label.csv", 1,
         "station", "", "message"},
        {"station, no device", "none", "station --once --json --report none.csv", 3, "station", "\"devices\":0", ""},
        {"station, port refused", "refused", "station --once --json --report refused.csv", 4, "station",
         "\"failed\":1", "unit", "", 1, true},
        {"usage, unknown option", "ports", on + "info --json --colour", 2, "info", "", ""},
        {"usage, baud", "ports", "--baud 7 info --json", 2, "info", "", ""},
        {"usage, station without report", "ports", "station --json --once", 2, "station", "", ""},
        {"usage, station --pool with --serials", "ports",
         "station --json --once --report p.csv --pool postgresql://nowhere/pool --serials s.csv", 2, "station", "", ""},
        {"Ctrl+C", "slow", "download --json -o slow.sbp", 130, "download", "", "gauge", "\"type\":\"gauge\""},
        // Blocks back to back: the stop comes between two of them, and the old file stays.
        {"Ctrl+C, fast line", "paced", "--yes download --json -o ride.sbp", 130, "download", "", "gauge",
         "\"type\":\"gauge\""},
        // The first asks the running steps to finish (a minute's built-in test); the second ends at once.
        {"Ctrl+C twice", "busy", "station --json --selftest rtc --report busy.csv", 130, "station", "", "device",
         "\"phase\":\"self-test\"", 2},
    };
    // Another program's run of the archive, holding its folder's lock all along.
    const std::string lockedFolder = dir / ("locked-archive/" + std::to_string(fast->Identity().serial));
    std::filesystem::create_directories(lockedFolder);
    FileLock held;
    std::string lockError;
    ASSERT_TRUE(held.Lock(lockedFolder + "/archive.lock", lockError)) << lockError;
    // The user's earlier download, which a stopped one must leave as it was.
    std::ofstream(dir / "work/ride.sbp") << "an earlier download";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool interrupt = !c.interruptAfter.empty();
        const auto before = FilesUnder(dir / "work");
        const std::string command = "env KR29_PORT_DIR=" + test::ShellWord(dir / c.folder) +
                                    (interrupt ? " " : " timeout 120 ") +
                                    (c.refused ? test::RefusedPortPrefix() : "") + test::ShellWord(KR29_CLI_PATH) +
                                    " " + c.args;
        int status = -1;
        const std::string out = Kr29Json(command, work, c.interruptAfter, c.interrupts, status);
        EXPECT_EQ(status, c.status) << out;
        const QJsonObject result = ResultOf(out, c.command.c_str(), status);
        const QByteArray data = QJsonDocument(result["data"].toObject()).toJson(QJsonDocument::Compact);
        EXPECT_TRUE(data.contains(QByteArray::fromStdString(c.dataHas))) << data.toStdString();
        bool event = c.event.empty();
        for (const QJsonObject& line : JsonLines(out)) event = event || line["type"].toString().toStdString() == c.event;
        EXPECT_TRUE(event) << "no " << c.event << " event\n" << out;
        if (interrupt) {
            // Stopped by unwinding: no temporary anywhere, and the folder it ran in as it was
            // (a conversion puts each of its files in place whole as it goes, a station
            // its report's lines: those stay).
            if (c.command != "convert" && c.command != "station") {
                EXPECT_EQ(FilesUnder(dir / "work"), before);
            }
            for (const auto& [name, bytes] : FilesUnder(dir.path()))
                EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }
    }
}

// What a device or a file name may hold comes out as valid JSON that reads
// back as the same text; bytes that are not UTF-8 become U+FFFD.
TEST(JsonString, ReadsBackAsTheSameText)
{
    struct Case {
        std::string text;
        QString expected;
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"tab\tnew\nline\r\x01\x1f\x7f", "tab\tnew\nline\r\x01\x1f\x7f"},
        {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x9b\xb0", QString::fromUtf8("K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x9b\xb0")},
        {"bad \xff end", QString::fromUtf8("bad \xef\xbf\xbd end")},
        {"cut \xe2\x82", QString::fromUtf8("cut \xef\xbf\xbd\xef\xbf\xbd")},
        {"overlong \xc0\xaf", QString::fromUtf8("overlong \xef\xbf\xbd\xef\xbf\xbd")},
        {"surrogate \xed\xa0\x80", QString::fromUtf8("surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        {std::string("nul \0 inside", 12), QString::fromUtf8("nul \0 inside", 12)},
    };
    for (const Case& c : cases) {
        const std::string json = "[" + cli::JsonString(c.text) + "]";
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
        ASSERT_TRUE(doc.isArray()) << json << ": " << error.errorString().toStdString();
        EXPECT_EQ(doc.array()[0].toString(), c.expected) << json;
    }
}

}  // namespace
}  // namespace kr29
