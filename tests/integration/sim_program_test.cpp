// SPDX-License-Identifier: GPL-3.0-or-later
// kr29-sim as a program: its first line, its link, its exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim_host.h"

namespace kr29 {
namespace {

using test::TempDir;

// A started program; pid stays -1 when the pipe or the fork failed, so each test checks pid > 0
// before it uses either field.
struct Program {
    pid_t pid = -1;
    int out = -1;  // its stdout
};

// errors names a file for its stderr; empty: the test's own.
Program StartSim(const std::string& portDir, std::vector<std::string> args, const std::string& errors = "")
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    // In the child (pid 0) stdout is pointed at the pipe's write end before the exec, so the
    // parent reads the program's first line from out.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        if (!errors.empty()) {
            // O_TRUNC empties the file for each start, so a loop that reuses one errors path
            // checks only the latest run's messages.
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::setenv("KR29_PORT_DIR", portDir.c_str(), 1);
        // KR29_SIM_PATH serves as both path and argv[0]; args is taken by value, so a.data() gives
        // writable strings that live until execv.
        std::vector<char*> argv{const_cast<char*>(KR29_SIM_PATH)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(KR29_SIM_PATH, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its copy of the write end, so once the child exits a read on out sees
    // end of file instead of blocking.
    return {pid, pipeFds[0]};
}

// Everything up to the first newline, or what came within timeoutMs.
std::string ReadLine(int fd, int timeoutMs)
{
    std::string line;
    char c = 0;
    // One byte per poll and read; the loop ends on newline, timeout, end of file or a failed read,
    // and the newline is dropped. Each poll waits up to timeoutMs anew, so the whole call can take
    // longer.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal gives -1, so expecting 0 after SIGTERM requires the program to catch
    // the signal and exit on its own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProgram, PrintsItsPortFirstAndRemovesTheLinkOnTerm)
{
    TempDir dir;
    const Program sim = StartSim(dir.path(), {"--com", "7", "--serial", "42"});
    ASSERT_GT(sim.pid, 0);
    const std::string line = ReadLine(sim.out, 5000);
    // rfind with position 0 is a prefix test: the line must begin with "COM7 /dev/".
    ASSERT_EQ(line.rfind("COM7 /dev/", 0), 0u) << line;

    const std::string link = dir / "COM7";
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    // substr(5) drops "COM7 ", so the rest of the line must be exactly the link's target.
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), line.substr(5));

    test::HostPort host(link);
    host.Send(0x01);
    EXPECT_EQ(host.ReadFrame(2000), test::Bytes{0x02});
    host.Close();

    ::kill(sim.pid, SIGTERM);
    EXPECT_EQ(WaitExit(sim.pid), 0);
    struct stat info {};
    // lstat looks at the link itself, so this passes only when the link is removed, not merely its
    // target.
    EXPECT_NE(::lstat(link.c_str(), &info), 0);
    ::close(sim.out);
}

// A trace whose last line a killed run cut short replays up to the cut, with a
// warning; a replay the host left before the trace's end ends with status 1.
TEST(SimProgram, ReplaysACutTraceAndFailsWhenTheHostStopsEarly)
{
    TempDir dir;
    // The space in the name checks that the path reaches the program as one argument.
    const std::string trace = dir / "cut trace.jsonl";
    // The last line stops inside its hex string, with no closing brace and no newline.
    std::ofstream(trace, std::ios::binary) << R"({"format":"kr29-line-trace","version":1}
{"t":0,"event":"open","port":"COM3","ok":true}
{"t":10,"event":"send","hex":"A0A20100010100B0B3"}
{"t":20,"event":"recv","hex":"A0A20100020200B0B3"}
{"t":30,"event":"send","hex":"A0A2020005050A00B0B3"}
{"t":40,"event":"recv","hex":"A0A2020085018600B0B3"}
{"t":50,"event":"send","hex":"A0A201)";
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the host asks for both exchanges" : "the host stops after the first");
        const std::string errors = dir / "sim.err";
        const Program sim = StartSim(dir.path(), {"--replay", trace, "--fast", "--com", "7"}, errors);
        ASSERT_GT(sim.pid, 0);
        EXPECT_EQ(ReadLine(sim.out, 5000).rfind("COM7 /dev/", 0), 0u);
        {
            test::HostPort host(dir / "COM7");
            host.Send(0x01);
            EXPECT_EQ(host.ReadFrame(2000), test::Bytes{0x02});
            if (whole) {
                host.Send(0x05, {5});
                EXPECT_EQ(host.ReadFrame(2000), (test::Bytes{0x85, 0x01}));
            }
        }
        ::kill(sim.pid, SIGTERM);
        // Exit status 1 only in the run where the host stopped after the first exchange.
        EXPECT_EQ(WaitExit(sim.pid), whole ? 0 : 1);
        ::close(sim.out);
        std::ifstream in(errors);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(said.find("kr29-sim: replay: the trace's last line is cut short"), std::string::npos) << said;
        EXPECT_EQ(said.find("the host stopped after exchange 1 of 2") != std::string::npos, !whole) << said;
    }
}

TEST(SimProgram, HelpAndBadOptions)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* firstLine;
    };
    // An empty firstLine means stdout closed, or stayed silent, with no line printed.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: kr29-sim [OPTIONS]"},
        {{"--drop", "2"}, 2, ""},
        {{"--no-such-option"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Program sim = StartSim(dir.path(), c.args);
        ASSERT_GT(sim.pid, 0);
        EXPECT_EQ(ReadLine(sim.out, 5000), c.firstLine);
        EXPECT_EQ(WaitExit(sim.pid), c.exitCode);
        ::close(sim.out);
    }
}

}  // namespace
}  // namespace kr29
