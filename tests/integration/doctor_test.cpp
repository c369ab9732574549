// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 doctor and the exit status of a connection that did not come about,
// through the real kr29 program against the emulator and pseudo-terminals
// this test holds open itself.
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "emulator.h"
#include "sim_host.h"
#include "support/pty_pair.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using test::Kr29;

// /proc/self/comm holds the kernel's short name of this process; it is used to build the holder
// text that doctor is expected to print.
std::string OwnProcessName()
{
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// glob returns 0 only when something matched; the second pattern is tried only if the first found
// nothing, and globfree runs on the zero-initialised result either way.
bool UsbSerialDevicePlugged()
{
    glob_t g{};
    const bool plugged =
        ::glob("/dev/ttyACM*", 0, nullptr, &g) == 0 || ::glob("/dev/ttyUSB*", GLOB_APPEND, nullptr, &g) == 0;
    ::globfree(&g);
    return plugged;
}

class DoctorTest : public ::testing::Test {
protected:
    // Unsetting KR29_PORT keeps a value from the caller's environment from choosing the port.
    void SetUp() override
    {
        std::filesystem::create_directories(ports);
        ::setenv("KR29_PORT_DIR", ports.c_str(), 1);
        ::unsetenv("KR29_PORT");
    }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    // Makes a COM name in the port directory point at target; target need not exist, as with COM5
    // below.
    void Link(const std::string& com, const std::string& target)
    {
        std::filesystem::create_symlink(target, ports + "/" + com);
    }

    test::TempDir dir;
    // Built from dir, which is declared first and so already exists.
    const std::string ports = dir / "ports";
};

TEST_F(DoctorTest, ADeviceThatAnswersIsFine)
{
    EmulatorOptions options;
    options.portDir = ports;
    Emulator device(options);
    ASSERT_TRUE(device.Start()) << device.LastError();
    int status = -1;
    const std::string out = Kr29("doctor", status);
    EXPECT_EQ(status, 0) << out;
    // Without --port, doctor finds the emulator's port itself and prints exactly one line.
    EXPECT_EQ(out, device.ComName() + " (" + device.DevicePath() + "): the port opens and a KR29 answers.\n");
}

TEST_F(DoctorTest, NamesTheProgramThatHoldsThePort)
{
    // The port is open here, as a terminal program would have it; the exclusive
    // mark keeps others out (root passes it, and then meets a silent port).
    test::PtyPair line;
    // The port is opened here and marked exclusive, so kr29 finds it held by this very process.
    const int held = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ::ioctl(held, TIOCEXCL);
    Link("COM9", line.slavePath());

    int status = -1;
    const std::string out = Kr29("--port COM9 doctor", status);
    ::close(held);
    EXPECT_EQ(status, 4) << out;
    // The expected holder is this process's short name and its process number.
    const std::string holder = OwnProcessName() + " (process " + std::to_string(::getpid()) + ")";
    // First by process number; the shell and timeout that run kr29 inherit the line too.
    EXPECT_NE(out.find(line.slavePath() + " is open in another program: " + holder), std::string::npos) << out;
    EXPECT_NE(out.find("What to do: Close that program, or end it (kill " + std::to_string(::getpid())), std::string::npos)
        << out;
}

TEST_F(DoctorTest, ExitStatusSaysWhyThereIsNoConnection)
{
    test::PtyPair silent;  // opens, and nothing ever answers
    // COM5 leads to a path that is never created; COM6 leads to a terminal that opens but never
    // answers.
    Link("COM5", dir / "unplugged");
    Link("COM6", silent.slavePath());
    const std::string hint = "to see why the port cannot be reached.";
    const std::string image = dir / "fw.bin";
    // A 1024-byte image of 0xff bytes gives the update command a real file to read.
    std::ofstream(image) << std::string(1024, '\xff');

    struct Case {
        std::string args;
        int status;
        std::string says;
        bool hint;
    } const cases[] = {
        {"--port COM200 info", 3, "COM200: no such port", true},
        {"--port COM5 info", 3, "COM5: no such port", true},
        {"--port COM5 fw-mode", 3, "COM5: no such port", true},
        {"--port COM5 update --force " + test::ShellWord(image), 3, "COM5: no such port", true},
        {"--port COM5 doctor", 3, "COM5 leads to " + (dir / "unplugged") + ", which is not there", false},
        {"--port NOTAPORT info", 2, "Not a port name: NOTAPORT", false},
        // A file no one may write is no port refused to this user: no doctor can help.
        {"--port /proc/sys/kernel/osrelease info", 2, "/proc/sys/kernel/osrelease: not a serial port", false},
        {"--port COM6 info", 1, "Device not detected", false},
    };
    // Exit status 3 means the port is missing, 2 a bad port name or a non-serial file, and 1 no
    // answer; the doctor hint follows only the missing-port failures of commands other than doctor
    // itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string out = Kr29(c.args, status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find(hint) != std::string::npos, c.hint) << out;
        if (c.hint) {
            // Every args string starts with "--port " (7 characters), so the first space from
            // index 7 ends the port name: "--port COM5 info" gives "--port COM5".
            const std::string port = c.args.substr(0, c.args.find(' ', 7));
            EXPECT_NE(out.find("Run \"kr29 " + port + " doctor\" " + hint), std::string::npos) << out;
            EXPECT_GT(out.find(hint), out.find(c.says)) << "the hint comes after the failure lines\n" << out;
        }
    }
}

TEST_F(DoctorTest, APortRefusedToThisUserIsNotPermitted)
{
    // The shell command is run with the prefix test::RefusedPortPrefix supplies, and is expected
    // to give status 4 with a permission-denied line and the doctor hint.
    const test::RefusedPty refused;
    Link("COM7", refused.slavePath());
    int status = -1;
    const std::string out = test::RunShell(test::RefusedPortPrefix() + test::ShellWord(KR29_CLI_PATH) + " --port COM7 info", status);
    EXPECT_EQ(status, 4) << out;
    EXPECT_NE(out.find("COM7: permission denied"), std::string::npos) << out;
    EXPECT_NE(out.find("Run \"kr29 --port COM7 doctor\" to see why the port cannot be reached."), std::string::npos)
        << out;
}

// The station meets a port the system refuses as a command would: 4, and the
// line that points to the doctor names the port.
TEST_F(DoctorTest, AStationRefusedAPortSaysSo)
{
    // A station run with --once that meets the refused port counts it as one failed device and
    // exits with the same status 4 as a single command.
    const test::RefusedPty refused;
    Link("COM9", refused.slavePath());
    int status = -1;
    const std::string out = test::RunShell(test::RefusedPortPrefix() + test::ShellWord(KR29_CLI_PATH) +
                                               " station --once --report " + test::ShellWord(dir / "report.csv"),
                                           status);
    EXPECT_EQ(status, 4) << out;
    EXPECT_NE(out.find("1 device: 0 passed, 1 failed."), std::string::npos) << out;
    EXPECT_NE(out.find("Run \"kr29 --port COM9 doctor\" to see why the port cannot be reached."), std::string::npos)
        << out;
}

TEST_F(DoctorTest, NoPortAtAll)
{
    // Skipped because a real USB serial port would be found, and the "No serial port found" path
    // could not be reached.
    if (UsbSerialDevicePlugged()) GTEST_SKIP() << "a USB serial device is plugged in here";
    for (const char* command : {"info", "doctor"}) {
        SCOPED_TRACE(command);
        int status = -1;
        const std::string out = Kr29(command, status);
        EXPECT_EQ(status, 3) << out;
        EXPECT_NE(out.find("No serial port found"), std::string::npos) << out;
    }
}

TEST_F(DoctorTest, APortHeldExclusivelyIsBusy)
{
    // Skipped for root, which opens a port another program holds exclusively.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens a port another program holds exclusively";
    test::PtyPair line;
    const int held = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Unlike the doctor test above, the exclusive mark is asserted, because the "in use" result
    // depends on it.
    ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
    Link("COM9", line.slavePath());
    int status = -1;
    const std::string out = Kr29("--port COM9 info", status);
    ::close(held);
    EXPECT_EQ(status, 4) << out;
    EXPECT_NE(out.find("in use by another program"), std::string::npos) << out;
    EXPECT_NE(out.find("Run \"kr29 --port COM9 doctor\""), std::string::npos) << out;
}

}  // namespace
}  // namespace kr29
