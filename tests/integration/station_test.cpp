// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 station against three emulators at once: one that passes, one that
// fails its built-in test, one that vanishes in the middle of its update.
// The real kr29 runs; the report rows, the serial numbers handed out and the
// counter file are checked afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>

#include "emulator.h"
#include "support/pty_pair.h"
#include "firmware_test_support.h"
#include "sim_host.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

// A station run is long: up to four minutes before timeout(1) ends it.
std::string RunKr29(const std::string& args, int& status)
{
    return test::RunShell(test::ShellWord(KR29_CLI_PATH) + " " + args, status, "", 240);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitCsvLine(const std::string& line)
{
    // The rows checked here hold no quoted fields.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else if (c != '\r')
            fields.back() += c;
    }
    return fields;
}

// Event lines of one emulator, kept for after the run.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool Has(const std::string& part)
    {
        std::lock_guard guard(mutex);
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

class StationTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1); }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    // Its events go to logs[n] for the n-th device started.
    Emulator& Start(EmulatorOptions options)
    {
        EventLog& log = logs.emplace_back();
        options.portDir = dir / "ports";
        options.bitMs = 50;
        options.clearMs = 300;
        devices.push_back(std::make_unique<Emulator>(options));
        devices.back()->SetEventSink([&log](const std::string& line) {
            std::lock_guard guard(log.mutex);
            log.lines.push_back(line);
        });
        EXPECT_TRUE(devices.back()->Start()) << devices.back()->LastError();
        return *devices.back();
    }

    test::TempDir dir;
    // Before the devices: their sinks write into these until they stop.
    std::deque<EventLog> logs;
    std::vector<std::unique_ptr<Emulator>> devices;
};

TEST_F(StationTest, ThreeDevicesAtOnceEachGetTheirOwnRow)
{
    const std::string newVersion = "V1.1G1216A";
    const test::Bytes image = test::FirmwareImage(131072, newVersion);
    const std::string imagePath = dir / "fw.bin";
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // The counter is ahead of --serial-from: it goes on from there.
    std::ofstream(dir / "counter") << "1000\n";

    // Usual units: the rows name their factory serial number.
    Emulator& passing = Start(OptionsOfUnit(UsualUnit()));
    EmulatorOptions failingOptions = OptionsOfUnit(UsualUnit());
    failingOptions.version = newVersion;          // runs the image already: no update
    failingOptions.bitResult = 0x0400000Bu;       // every default item but the RTC
    Emulator& failing = Start(failingOptions);
    EmulatorOptions vanishingOptions = OptionsOfUnit(UsualUnit());
    // Gone after this many bytes: past its boot loader's first answers, well
    // before the last block of a 128-block image is acknowledged.
    vanishingOptions.vanishAfter = 230;
    Emulator& vanishing = Start(vanishingOptions);
    EventLog& failingLog = logs[1];
    EventLog& vanishingLog = logs[2];

    int status = -1;
    const std::string out = RunKr29("station --once --update " + test::ShellWord(imagePath) + " --selftest --serial-from 500 --counter " +
                                        test::ShellWord(dir / "counter") + " --username Line1 --report " + test::ShellWord(dir / "report.csv"),
                                    status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("3 devices: 1 passed, 2 failed."), std::string::npos) << out;

    // Rows by port, under the header.
    std::istringstream report(ReadText(dir / "report.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(report, line));
    const std::vector<std::string> header = SplitCsvLine(line);
    std::map<std::string, std::map<std::string, std::string>> rows;
    while (std::getline(report, line)) {
        const std::vector<std::string> fields = SplitCsvLine(line);
        ASSERT_EQ(fields.size(), header.size()) << line;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < fields.size(); ++i) row[header[i]] = fields[i];
        rows[row["port"]] = row;
    }
    ASSERT_EQ(rows.size(), 3u) << ReadText(dir / "report.csv");

    auto& pass = rows[passing.ComName()];
    EXPECT_EQ(pass["result"], "PASS");
    EXPECT_EQ(pass["update"], "programmed");
    EXPECT_EQ(pass["old_version"], "V1.0G0907A");
    EXPECT_EQ(pass["new_version"], newVersion);
    EXPECT_EQ(pass["old_serial"], "000012345");
    EXPECT_EQ(pass["serial"], "000001000");
    EXPECT_EQ(pass["username"], "Line1");
    EXPECT_EQ(pass["battery_value"], "300");
    for (const char* item : {"rtc", "sfm", "m-sensor", "g-sensor", "battery"}) EXPECT_EQ(pass[item], "PASS") << item;
    EXPECT_EQ(pass["gyro"], "");  // not asked for
    EXPECT_EQ(pass["error"], "");
    EXPECT_EQ(passing.Identity().serial, 1000u);
    EXPECT_EQ(passing.Identity().username, "Line1");
    EXPECT_EQ(passing.Identity().version, newVersion);

    auto& fail = rows[failing.ComName()];
    EXPECT_EQ(fail["result"], "FAIL");
    EXPECT_EQ(fail["update"], "skipped");
    EXPECT_EQ(fail["rtc"], "FAIL");
    EXPECT_EQ(fail["sfm"], "PASS");
    EXPECT_EQ(fail["serial"], "");  // a unit that failed its test gets no number
    EXPECT_EQ(fail["error"], "built-in test failed: RTC");
    EXPECT_EQ(failing.Identity().serial, 12345u);
    EXPECT_FALSE(failingLog.Has("boot loader"));

    auto& gone = rows[vanishing.ComName()];
    EXPECT_EQ(gone["result"], "FAIL");
    EXPECT_EQ(gone["update"], "failed");
    EXPECT_EQ(gone["new_version"], "");
    EXPECT_EQ(gone["serial"], "");
    EXPECT_NE(gone["error"].find("Firmware programmed unsuccessfully!!"), std::string::npos) << gone["error"];
    EXPECT_NE(gone["error"].find(vanishing.ComName() + " is gone"), std::string::npos) << gone["error"];
    // It went in the middle of the transfer, in its boot loader, and nothing told it to leave.
    EXPECT_TRUE(vanishingLog.Has("boot loader: receiving 131072 bytes"));
    EXPECT_FALSE(vanishingLog.Has("image of 131072 bytes kept"));
    EXPECT_FALSE(vanishingLog.Has("running the firmware"));
    EXPECT_TRUE(vanishingLog.Has("vanished after"));
    EXPECT_EQ(vanishing.Identity().version, "V1.0G0907A");

    // One number handed out, and recorded as used.
    EXPECT_EQ(ReadText(dir / "counter"), "1001\n");
}

// A device that a failed update left in its boot loader answers no KRLink:
// the next run finds it there and programs it, and its row is a clean pass.
// The image is the one read at start: the file replaced meanwhile changes nothing.
TEST_F(StationTest, DeviceLeftInItsBootLoaderIsUpdatedOnTheNextTry)
{
    const std::string newVersion = "V1.1G1216A";
    const test::Bytes image = test::FirmwareImage(4096, newVersion);
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    EmulatorOptions options;
    options.bootloader = true;
    options.restartMs = 500;
    Emulator& device = Start(options);

    int status = -1;
    std::string out;
    std::thread station([&] {
        out = RunKr29("station --once --update " + test::ShellWord(dir / "fw.bin") + " --report " + test::ShellWord(dir / "report.csv"), status);
    });
    // The station has read the image once a device hears from it; the update comes seconds later.
    for (int i = 0; i < 600 && device.BytesReceived() == 0; ++i) ::usleep(50000);
    const test::Bytes other = test::FirmwareImage(8192, "V9.9G0101A");
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    station.join();
    EXPECT_EQ(status, 0) << out;
    const std::string report = ReadText(dir / "report.csv");
    EXPECT_NE(report.find("," + device.ComName() + ",," + newVersion + ",,,,programmed,"), std::string::npos) << report;
    EXPECT_NE(report.find(",PASS,\r\n"), std::string::npos) << report;  // no error beside the pass
    EXPECT_EQ(device.Identity().version, newVersion);
    EXPECT_TRUE(device.FirmwareBytes() == image);
}

// Watching (no --once): a device plugged in after the start is taken up. Ctrl+C
// in the middle of its built-in test lets the test finish, starts no further
// step, and ends with 130.
TEST_F(StationTest, CtrlCLetsTheRunningStepFinishThenStops)
{
    const std::string output = dir / "out.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(KR29_CLI_PATH, KR29_CLI_PATH, "station", "--selftest", "--serial-from", "1", "--counter",
                (dir / "counter").c_str(), "--report", (dir / "report.jsonl").c_str(), "--report-format", "json",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EmulatorOptions options = OptionsOfUnit(UsualUnit());  // the report names its serial number
    options.portDir = dir / "ports";
    options.bitMs = 3000;  // the result comes well after the Ctrl+C
    Emulator device(options);
    ASSERT_TRUE(device.Start()) << device.LastError();
    const bool testStarted = device.WaitForFrame(msg::kBuiltInTest, 1, 60000);
    ::kill(pid, SIGINT);
    int status = -1;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(100000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the station did not end: " << ReadText(output);
    }
    ASSERT_TRUE(testStarted) << ReadText(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << ReadText(output);
    EXPECT_EQ(ReadText(dir / "report.jsonl"),
              "{\"time\":" + ReadText(dir / "report.jsonl").substr(8, 22) + ",\"port\":\"" + device.ComName() +
                  "\",\"old_version\":\"V1.0G0907A\",\"new_version\":\"V1.0G0907A\",\"old_serial\":12345,"
                  "\"serial\":null,\"username\":\"\",\"update\":\"\",\"tests\":{\"rtc\":\"PASS\",\"sfm\":\"PASS\","
                  "\"m-sensor\":\"PASS\",\"g-sensor\":\"PASS\",\"battery\":\"PASS\"},\"battery\":300,"
                  "\"result\":\"STOPPED\",\"error\":\"stopped before the identity writes\"}\n")
        << ReadText(output);
    EXPECT_EQ(device.FrameCount(msg::kQuerySet), 4u);  // two connections' queries; no identity write
    EXPECT_FALSE(std::filesystem::exists(dir / "counter"));  // no number taken
}

// A unit swapped for another while it restarts after its update: the second
// answers at the same COMn with the new firmware already, so only its serial
// number tells. The row is no pass and the second unit keeps its identity.
TEST_F(StationTest, UnitSwappedDuringItsRestartIsNotTakenForTheFirst)
{
    const std::string newVersion = "V1.1G1216A";
    const test::Bytes image = test::FirmwareImage(4096, newVersion);
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    EmulatorOptions firstOptions;
    firstOptions.serial = 111;
    firstOptions.restartMs = 4000;  // long enough to swap it while it is away
    Emulator& first = Start(firstOptions);
    EventLog& firstLog = logs[0];

    int status = -1;
    std::string out;
    std::thread station([&] {
        out = RunKr29("station --once --update " + test::ShellWord(dir / "fw.bin") + " --serial-from 500 --counter " +
                          test::ShellWord(dir / "counter") + " --username Line1 --report " + test::ShellWord(dir / "report.csv"),
                      status);
    });
    // Programmed, and gone to restart into the new firmware: swap it now.
    bool programmed = false;
    for (int i = 0; i < 1200 && !programmed; ++i, ::usleep(50000)) programmed = firstLog.Has("running the firmware");
    while (programmed && first.PortPresent()) ::usleep(10000);
    const int com = std::stoi(first.ComName().substr(3));
    first.Stop();
    EmulatorOptions secondOptions = OptionsOfUnit(UsualUnit());  // its user name is checked below
    secondOptions.com = com;
    secondOptions.serial = 222;
    secondOptions.version = newVersion;
    Emulator& second = Start(secondOptions);
    station.join();
    ASSERT_TRUE(programmed) << out;

    EXPECT_EQ(status, 1) << out;
    const std::string report = ReadText(dir / "report.csv");
    EXPECT_EQ(report.find(",PASS,"), std::string::npos) << report;
    EXPECT_NE(report.find("unit changed: serial 000000222 answers, not 000000111"), std::string::npos) << report;
    EXPECT_EQ(second.Identity().serial, 222u);
    EXPECT_EQ(second.Identity().username, "Anna");
    EXPECT_FALSE(std::filesystem::exists(dir / "counter"));  // no number taken
}

// Bytes a bare pseudo-terminal got, with a link COMn to it; it answers
// nothing, or noise to whatever it is sent.
class StrayPort {
public:
    StrayPort(const std::string& link, bool noisy) : noisy_(noisy)
    {
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::create_symlink(pty_.slavePath(), link);
        thread_ = std::thread([this] { Listen(); });
    }
    ~StrayPort()
    {
        stop_ = true;
        thread_.join();
    }
    test::Bytes Got()
    {
        std::lock_guard guard(mutex_);
        return got_;
    }

private:
    void Listen()
    {
        const std::string noise = "AT+OK? noise 0123456789\r\n";
        while (!stop_) {
            const test::Bytes bytes = pty_.Receive(20, 50);
            if (noisy_ && !bytes.empty()) pty_.Send(test::Bytes(noise.begin(), noise.end()));
            std::lock_guard guard(mutex_);
            got_.insert(got_.end(), bytes.begin(), bytes.end());
        }
    }

    test::PtyPair pty_;
    const bool noisy_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    test::Bytes got_;
    std::thread thread_;
};

bool HasBlock0(const test::Bytes& bytes)
{
    const test::Bytes start = {0x01, 0x00, 0xFF};  // SOH, block 0 and its complement: an image's first block
    return std::search(bytes.begin(), bytes.end(), start.begin(), start.end()) != bytes.end();
}

// Ports whose device is no KR29 are listed as ignored and get no row and no
// firmware; with --match a port that does not fit is not even opened.
TEST_F(StationTest, PortsThatAreNoKr29GetNoRowAndNoFirmware)
{
    const test::Bytes image = test::FirmwareImage(4096, "V1.1G1216A");
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    StrayPort silent(dir / "ports" + "/COM3", false);
    StrayPort noisy(dir / "ports" + "/COM4", true);

    int status = -1;
    std::string out = RunKr29("station --once --update " + test::ShellWord(dir / "fw.bin") + " --report " + test::ShellWord(dir / "report.csv"), status);
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("0 devices: 0 passed, 0 failed, 2 ignored."), std::string::npos) << out;
    for (const char* port : {"COM3", "COM4"}) {
        const std::string line = std::string(port) + "   ignored: neither KRLink nor a boot loader answered\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line), out.rfind(line)) << "listed twice: " << out;
    }
    const test::Bytes toSilent = silent.Got(), toNoisy = noisy.Got();
    EXPECT_FALSE(toSilent.empty());  // it was asked
    EXPECT_FALSE(HasBlock0(toSilent));
    EXPECT_FALSE(HasBlock0(toNoisy));
    EXPECT_EQ(std::count(toNoisy.begin(), toNoisy.end(), msg::kRestartToUpdate), 0);
    EXPECT_EQ(ReadText(dir / "report.csv").find("COM"), std::string::npos) << ReadText(dir / "report.csv");

    out = RunKr29("station --once --match 'usb-*' --update " + test::ShellWord(dir / "fw.bin") + " --report " + test::ShellWord(dir / "report.csv"),
                  status);
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("COM3   ignored: does not match usb-*"), std::string::npos) << out;
    EXPECT_EQ(silent.Got().size(), toSilent.size());  // not opened, nothing sent
}

// A port whose device does not answer at first (still starting up, or held for
// some seconds by a program that probes new ports) is asked again for a while
// before it counts as no KR29. Here COM3 leads to a silent port until the
// station has asked it; then to a KR29.
TEST_F(StationTest, PortSilentAtFirstIsAskedAgainBeforeItIsIgnored)
{
    StrayPort silent(dir / "ports" + "/COM3", false);
    EmulatorOptions options;
    options.portDir = dir / "later";
    options.com = 3;
    Emulator device(options);
    ASSERT_TRUE(device.Start()) << device.LastError();

    int status = -1;
    std::string out;
    std::thread station([&] { out = RunKr29("station --once --username Line1 --report " + test::ShellWord(dir / "report.csv"), status); });
    for (int i = 0; i < 600 && silent.Got().empty(); ++i) ::usleep(50000);
    std::filesystem::rename(dir / "later/COM3", dir / "ports/COM3");
    station.join();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("ignored"), std::string::npos) << out;
    EXPECT_NE(ReadText(dir / "report.csv").find(",COM3,"), std::string::npos) << ReadText(dir / "report.csv");
    EXPECT_EQ(device.Identity().username, "Line1");
}

}  // namespace
}  // namespace kr29
