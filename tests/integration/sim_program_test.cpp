// SPDX-License-Identifier: GPL-3.0-or-later
// kr29-sim as a program: its first line, its link, its exit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_host.h"

namespace kr29 {
namespace {

using test::TempDir;

struct Program {
    pid_t pid = -1;
    int out = -1;  // its stdout
};

Program StartSim(const std::string& portDir, std::vector<std::string> args)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::setenv("KR29_PORT_DIR", portDir.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KR29_SIM_PATH)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(KR29_SIM_PATH, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// Everything up to the first newline, or what came within timeoutMs.
std::string ReadLine(int fd, int timeoutMs)
{
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProgram, PrintsItsPortFirstAndRemovesTheLinkOnTerm)
{
    TempDir dir;
    const Program sim = StartSim(dir.path(), {"--com", "7", "--serial", "42"});
    ASSERT_GT(sim.pid, 0);
    const std::string line = ReadLine(sim.out, 5000);
    ASSERT_EQ(line.rfind("COM7 /dev/", 0), 0u) << line;

    const std::string link = dir / "COM7";
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), line.substr(5));

    test::HostPort host(link);
    host.Send(0x01);
    EXPECT_EQ(host.ReadFrame(2000), test::Bytes{0x02});
    host.Close();

    ::kill(sim.pid, SIGTERM);
    EXPECT_EQ(WaitExit(sim.pid), 0);
    struct stat info {};
    EXPECT_NE(::lstat(link.c_str(), &info), 0);
    ::close(sim.out);
}

TEST(SimProgram, HelpAndBadOptions)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* firstLine;
    };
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
