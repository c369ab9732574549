// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/run_program.h"
#include "platform/run_program_os.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kr29 {

namespace {

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child may change directory before exec, so a relative name is made absolute here.
std::string Absolute(const std::string& path)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

// Close-on-exec from the start: a program started from another thread at the
// same moment must not inherit our ends.
bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is waiting on fd. False at end of file or on an error.
bool ReadAvailable(int fd, std::string& output)
{
    char chunk[4096];
    ssize_t got;
    do {
        got = ::read(fd, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got < 0 && errno == EAGAIN;
    run_program_os::AppendOutput(output, chunk, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

std::string FindProgram(const std::string& name)
{
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? Absolute(name) : std::string();

    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(':', begin);
        const std::string directory = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty entry is the current folder.
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (IsExecutableFile(candidate)) return Absolute(candidate);
        if (end == std::string::npos) return {};
        begin = end + 1;
    }
}

namespace run_program_os {

struct Child {
    pid_t pid = -1;
    int output = -1;  // our end of its stdout and stderr, non-blocking
    bool outputOpen = true;
};

void ChildCloser::operator()(Child* child) const
{
    CloseFd(child->output);
    delete child;
}

namespace {

void WaitFor(pid_t pid, int& status)
{
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs in the child after fork: only system calls from here on. Reports the
// stage that failed (0 chdir, 1 exec) and errno on the report pipe.
[[noreturn]] void BecomeProgram(const std::string& program, std::vector<char*>& args,
                                const std::string& workingDirectory, int input, int output, int report)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int failure[2] = {0, 0};
    if (workingDirectory.empty() || ::chdir(workingDirectory.c_str()) == 0) {
        if (input >= 0) ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::execv(program.c_str(), args.data());
        failure[0] = 1;
    }
    failure[1] = errno;
    (void)!::write(report, failure, sizeof failure);
    ::_exit(127);
}

// The report pipe closes on a successful exec; otherwise it carries the reason.
bool ExecFailed(int report, int failure[2])
{
    ssize_t got;
    do {
        got = ::read(report, failure, 2 * sizeof(int));
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(2 * sizeof(int));
}

}  // namespace

ChildHandle StartChild(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& workingDirectory, std::string& error)
{
    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (!MakePipe(output) || !MakePipe(report)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        CloseFd(output[0]);
        CloseFd(output[1]);
        return nullptr;
    }
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) BecomeProgram(program, args, workingDirectory, input, output[1], report[1]);
    const int forkError = errno;
    CloseFd(input);
    CloseFd(output[1]);
    CloseFd(report[1]);
    ChildHandle child(new Child{pid, output[0]});
    if (pid < 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(forkError);
        CloseFd(report[0]);
        return nullptr;
    }
    int failure[2] = {0, 0};
    const bool failed = ExecFailed(report[0], failure);
    CloseFd(report[0]);
    if (failed) {
        int status = 0;
        WaitFor(pid, status);
        error = failure[0] == 0 ? "cannot change to " + workingDirectory + ": " + std::strerror(failure[1])
                                : "cannot start " + program + ": " + std::strerror(failure[1]);
        return nullptr;
    }
    ::fcntl(child->output, F_SETFL, ::fcntl(child->output, F_GETFL) | O_NONBLOCK);
    return child;
}

bool ReapChild(Child& child, ProgramRun& run)
{
    int status = 0;
    const pid_t ended = ::waitpid(child.pid, &status, WNOHANG);
    if (ended != child.pid && !(ended < 0 && errno == ECHILD)) return false;
    // Whatever it wrote before its end is waiting in the pipe.
    // (Bounded, in case something it left behind keeps writing.)
    for (int round = 0; child.outputOpen && round < 64 && ReadAvailable(child.output, run.output); ++round) {
        pollfd p{child.output, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
    }
    if (ended < 0) {
        // Someone else reaped it (SIGCHLD ignored): its status is lost.
        run.status = ProgramRun::Status::Exited;
        run.exitCode = 0;
    } else if (WIFSIGNALED(status)) {
        run.status = ProgramRun::Status::Signalled;
        run.exitCode = WTERMSIG(status);
    } else {
        run.status = ProgramRun::Status::Exited;
        run.exitCode = WEXITSTATUS(status);
    }
    return true;
}

void AwaitChild(Child& child, int waitMs, std::string& output)
{
    // Once its output has closed, only its end is left to wait for: in short steps.
    if (!child.outputOpen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 10)));
        return;
    }
    pollfd p{child.output, POLLIN, 0};
    if (::poll(&p, 1, waitMs) > 0) child.outputOpen = ReadAvailable(child.output, output);
}

void KillChild(Child& child)
{
    ::kill(child.pid, SIGKILL);
    int status = 0;
    WaitFor(child.pid, status);
}

}  // namespace run_program_os

}  // namespace kr29
