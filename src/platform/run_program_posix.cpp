#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kr29 {

namespace {

constexpr std::size_t kOutputLimit = 65536;
constexpr int kSliceMs = 50;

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

// Reads what is waiting on fd (up to the limit, the rest is read and dropped).
// False at end of file or on an error.
bool ReadAvailable(int fd, std::string& output)
{
    char chunk[4096];
    ssize_t got;
    do {
        got = ::read(fd, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got < 0 && errno == EAGAIN;
    const std::size_t room = kOutputLimit - std::min(kOutputLimit, output.size());
    output.append(chunk, std::min(room, static_cast<std::size_t>(got)));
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
        std::string directory = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/" + name;
        if (IsExecutableFile(candidate)) return Absolute(candidate);
        if (end == std::string::npos) return {};
        begin = end + 1;
    }
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& workingDirectory, int timeoutMs,
                      const std::function<void()>& whileWaiting)
{
    ProgramRun run;
    if (argv.empty() || argv[0].empty()) {
        run.error = "no program given";
        return run;
    }
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        run.status = ProgramRun::Status::NotFound;
        run.error = argv[0] + ": program not found";
        return run;
    }

    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (!MakePipe(output) || !MakePipe(report)) {
        run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        CloseFd(output[0]);
        CloseFd(output[1]);
        return run;
    }
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int failure[2] = {0, 0};  // stage (0 chdir, 1 exec), errno
        if (workingDirectory.empty() || ::chdir(workingDirectory.c_str()) == 0) {
            if (input >= 0) ::dup2(input, 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            ::execv(program.c_str(), args.data());
            failure[0] = 1;
        }
        failure[1] = errno;
        (void)!::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }

    CloseFd(input);
    CloseFd(output[1]);
    CloseFd(report[1]);
    if (pid < 0) {
        run.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        CloseFd(output[0]);
        CloseFd(report[0]);
        return run;
    }

    // The report pipe closes on a successful exec; otherwise it carries the reason.
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    CloseFd(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        CloseFd(output[0]);
        run.status = ProgramRun::Status::CannotStart;
        run.error = failure[0] == 0 ? "cannot change to " + workingDirectory + ": " + std::strerror(failure[1])
                                    : "cannot start " + program + ": " + std::strerror(failure[1]);
        return run;
    }

    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    bool outputOpen = true;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno == ECHILD)) {
            // Whatever it wrote before its end is waiting in the pipe.
            // (Bounded, in case something it left behind keeps writing.)
            for (int round = 0; outputOpen && round < 64 && ReadAvailable(output[0], run.output); ++round) {
                pollfd p{output[0], POLLIN, 0};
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
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.status = ProgramRun::Status::TimedOut;
            run.error = argv[0] + " did not finish in time";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int slice = static_cast<int>(std::min<long long>(outputOpen ? kSliceMs : 10, left + 1));
        if (outputOpen) {
            pollfd p{output[0], POLLIN, 0};
            if (::poll(&p, 1, slice) > 0) outputOpen = ReadAvailable(output[0], run.output);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
        if (whileWaiting) whileWaiting();
    }
    CloseFd(output[0]);
    return run;
}

}  // namespace kr29
