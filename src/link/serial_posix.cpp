// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX serial backend: termios for the line, poll(2) for timed reads.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/serial_os.h"

namespace kr29 {
namespace {

speed_t SpeedOf(long baud)
{
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    default: return B460800;
    }
}

int FdOf(PortHandle handle) { return static_cast<int>(handle); }

PortOpenFailure OpenFailureOf(int code)
{
    switch (code) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return PortOpenFailure::NoSuchPort;
    case EBUSY: return PortOpenFailure::Busy;
    case EACCES:
    case EPERM: return PortOpenFailure::NotPermitted;
    default: return PortOpenFailure::Other;
    }
}

std::string OpenErrorText(int code)
{
    switch (OpenFailureOf(code)) {
    case PortOpenFailure::NoSuchPort: return "no such port";
    case PortOpenFailure::Busy: return "in use by another program";
    case PortOpenFailure::NotPermitted: return "permission denied";
    default: return std::strerror(code);
    }
}

// What a read or write of a tty says once its device has gone: the USB
// adapter pulled (EIO, ENXIO), the other end of a pseudo-terminal closed (EIO).
bool MeansGone(int code) { return code == EIO || code == ENXIO; }

}  // namespace

PortHandle OsOpenPort(const std::string& path, long baud, std::vector<unsigned char>& saved, std::string& error,
                      PortOpenFailure& failure)
{
    // A file, a folder or a pipe given as the port is no serial port, whatever
    // its permissions: say so before an open could fail for another reason.
    struct stat what {};
    if (::stat(path.c_str(), &what) == 0 && !S_ISCHR(what.st_mode)) {
        error = "not a serial port";
        failure = PortOpenFailure::NotSerial;
        return kNoHandle;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        error = OpenErrorText(code);
        failure = OpenFailureOf(code);
        return kNoHandle;
    }
    // Exclusive, as the port is on Windows: a second program must not share it.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        const int code = errno;
        error = OpenErrorText(code);
        failure = OpenFailureOf(code);
        ::close(fd);
        return kNoHandle;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        error = "not a serial port";
        failure = PortOpenFailure::NotSerial;
        return kNoHandle;
    }
    saved.assign(reinterpret_cast<unsigned char*>(&tio), reinterpret_cast<unsigned char*>(&tio) + sizeof tio);

    // 8N1 at the rate, raw bytes, no flow control of either kind.
    termios raw = tio;
    ::cfmakeraw(&raw);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    raw.c_cflag |= CS8 | CREAD | CLOCAL;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&raw, SpeedOf(baud));
    ::cfsetospeed(&raw, SpeedOf(baud));
    ::tcsetattr(fd, TCSANOW, &raw);  // a refused setting still leaves the port usable
    // Start clean, as a freshly opened Windows handle does: an answer that came after
    // the last close must not be read as the answer to this connection's first request.
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

void OsClosePort(PortHandle handle, const std::vector<unsigned char>& saved)
{
    int fd = FdOf(handle);
    if (saved.size() == sizeof(termios)) {
        termios tio{};
        std::memcpy(&tio, saved.data(), sizeof tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

std::size_t OsWritePort(PortHandle handle, const std::uint8_t* bytes, std::size_t length, bool& gone)
{
    // Within about length + 10 ms, as the write time-out allows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 + static_cast<long>(length));
    int fd = FdOf(handle);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            gone = gone || MeansGone(errno);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return done;
}

std::size_t OsReadPort(PortHandle handle, std::uint8_t* buffer, std::size_t max, bool& gone)
{
    int fd = FdOf(handle);
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 1);
    if (r <= 0) return 0;
    if (!(p.revents & POLLIN)) {
        // Hung up or failed with nothing left to read: the device went away.
        gone = gone || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        ::usleep(1000);
        return 0;
    }
    ssize_t n = ::read(fd, buffer, max);
    if (n == 0) {
        // Readable, yet nothing to read: a hung-up tty (its USB adapter pulled,
        // the other end of a pseudo-terminal closed) reads as end of file for
        // ever, and would turn every wait into a busy loop until its time-out.
        gone = true;
        return 0;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            gone = gone || MeansGone(errno);
            ::usleep(1000);
        }
        return 0;
    }
    return static_cast<std::size_t>(n);
}

}  // namespace kr29
