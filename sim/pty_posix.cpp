// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "link/com_port.h"

namespace kr29 {
namespace {

std::string SystemError(const char* what)
{
    // Reads errno when called, so each caller builds its message before Close or any other call
    // that could change errno.
    return std::string(what) + ": " + std::strerror(errno);
}

void CloseFd(int& fd)
{
    // Resetting the descriptor to -1 makes a repeated close harmless, and IsOpen relies on that
    // value.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Pty::Pty()
{
    int fds[2];
    // Non-blocking, so Wake never blocks on a full pipe and the drain loop in Wait stops once the
    // pipe is empty. If pipe creation fails, Open refuses to run.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

Pty::~Pty()
{
    Close();
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

bool Pty::Open(std::string& error)
{
    // Drops any earlier pair first, so a reopen yields a fresh slave and possibly a new path.
    Close();
    if (wakeRead_ < 0) {
        error = "no wake-up pipe";
        return false;
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    char name[128];
    // The slave cannot be opened until it is granted and unlocked; ptsname_r supplies its path.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        error = SystemError("pseudo-terminal setup");
        Close();
        return false;
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = SystemError(name);
        Close();
        return false;
    }
    // Raw at once: a cooked slave would echo our answers straight back to us
    // before the host has set its own line settings.
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0) {
        error = SystemError("tcgetattr");
        Close();
        return false;
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores modem-control lines and CREAD enables input. Clearing HUPCL keeps a close
    // from hanging up the line.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    // A non-blocking master lets Read and Write return at once when nothing can move.
    if (::tcsetattr(slave_, TCSANOW, &settings) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
        error = SystemError("pseudo-terminal settings");
        Close();
        return false;
    }
    // The path is set only after every step has succeeded, so a failed Open leaves it empty.
    devicePath_ = name;
    return true;
}

void Pty::Close()
{
    CloseFd(slave_);
    CloseFd(master_);
    devicePath_.clear();
}

long Pty::Read(std::uint8_t* bytes, std::size_t count)
{
    if (master_ < 0) return -1;
    const ssize_t n = ::read(master_, bytes, count);
    if (n >= 0) return n;
    // EAGAIN or EINTR means nothing moved this time (0). Any other error, for example one after
    // the pair is closed, becomes -1.
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long Pty::Write(const std::uint8_t* bytes, std::size_t count)
{
    if (master_ < 0) return -1;
    const ssize_t n = ::write(master_, bytes, count);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

std::size_t Pty::PendingToHost() const
{
    int count = 0;
    // TIOCINQ on the slave counts bytes waiting for the host; a failed query reads as 0.
    if (slave_ < 0 || ::ioctl(slave_, TIOCINQ, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
}

std::size_t Pty::PendingFromHost() const
{
    int count = 0;
    if (master_ < 0 || ::ioctl(master_, TIOCINQ, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
}

PtyEvents Pty::Wait(bool wantRead, bool wantWrite, std::int64_t timeoutNs)
{
    // The wake pipe is always polled. The master is polled only when it is open and something is
    // asked of it, otherwise only the timer or Wake can end the wait.
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, 0, 0}};
    nfds_t count = 1;
    if (master_ >= 0 && (wantRead || wantWrite)) {
        fds[1].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
        count = 2;
    }
    PtyEvents events;
    constexpr std::int64_t kNsPerSecond = 1000000000;
    // Splits the nanoseconds into a timespec, for example 1,500,000,000 → {1 s, 500,000,000 ns}.
    const timespec timeout{static_cast<time_t>(timeoutNs / kNsPerSecond), static_cast<long>(timeoutNs % kNsPerSecond)};
    // A timeout or a poll error both return all flags false.
    if (::ppoll(fds, count, &timeout, nullptr) <= 0) return events;
    if (fds[0].revents & POLLIN) {
        std::uint8_t drain[64];
        // Empties every queued wake byte so the next Wait does not return at once.
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
    if (count == 2) {
        events.readable = (fds[1].revents & POLLIN) != 0;
        events.writable = (fds[1].revents & POLLOUT) != 0;
        events.failed = (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return events;
}

void Pty::Wake()
{
    const std::uint8_t byte = 1;
    // A full pipe already means a pending wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

std::string PortLinkPath(const std::string& dir, int number)
{
    return (std::filesystem::path(dir) / ComPort(number).Name()).string();
}

LinkResult CreatePortLink(const std::string& dir, int number, const std::string& target, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create the port directory " + dir + ": " + ec.message();
        return LinkResult::Failed;
    }
    const std::string path = PortLinkPath(dir, number);
    // Two attempts: the first may find a stale link, remove it, and retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::symlink(target.c_str(), path.c_str()) == 0) return LinkResult::Created;
        if (errno != EEXIST) {
            error = SystemError(path.c_str());
            return LinkResult::Failed;
        }
        char old[256];
        // readlink does not NUL-terminate, hence the room left and the manual terminator. A
        // failure means the entry is no readable link and counts as taken.
        const ssize_t n = ::readlink(path.c_str(), old, sizeof old - 1);
        if (n <= 0) return LinkResult::Taken;
        old[n] = '\0';
        struct stat info {};
        // Stale only when the link points under /dev/pts/ and that target no longer exists
        // (ENOENT).
        const bool stale = std::strncmp(old, "/dev/pts/", 9) == 0 && ::stat(old, &info) != 0 && errno == ENOENT;
        if (!stale || ::unlink(path.c_str()) != 0) return LinkResult::Taken;
    }
    return LinkResult::Taken;
}

void RemovePortLink(const std::string& dir, int number, const std::string& target)
{
    const std::string path = PortLinkPath(dir, number);
    char current[256];
    const ssize_t n = ::readlink(path.c_str(), current, sizeof current - 1);
    if (n <= 0) return;
    current[n] = '\0';
    // Removes the link only if it still names this emulator's slave, leaving one another emulator
    // has since made.
    if (target == current) ::unlink(path.c_str());
}

}  // namespace kr29
