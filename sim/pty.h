// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's end of the line: a pseudo-terminal whose slave the host
// opens through a COMn link in the port directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kr29 {

struct PtyEvents {
    bool readable = false;
    bool writable = false;
    bool failed = false;  // hang-up or error on the master
};

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // A new pseudo-terminal, slave in raw mode. False with error when none.
    bool Open(std::string& error);
    // Closes both ends: a host holding the slave open sees its reads fail.
    void Close();
    bool IsOpen() const { return master_ >= 0; }
    // The slave's path, /dev/pts/N; empty when closed.
    const std::string& DevicePath() const { return devicePath_; }

    // Non-blocking; bytes moved, 0 when none could be, -1 on failure.
    long Read(std::uint8_t* bytes, std::size_t count);
    long Write(const std::uint8_t* bytes, std::size_t count);
    // Bytes written that the host has not read yet.
    std::size_t PendingToHost() const;
    // Bytes the host has written that Read has not taken yet.
    std::size_t PendingFromHost() const;

    // Blocks until the master is readable or writable (as asked), Wake() is
    // called, or timeoutNs passes (to the timer's resolution, not rounded to
    // milliseconds: a paced line wakes for its next byte). Works while closed
    // too (then only a timer).
    PtyEvents Wait(bool wantRead, bool wantWrite, std::int64_t timeoutNs);
    // Ends a Wait early; callable from any thread.
    void Wake();

private:
    int master_ = -1;
    // Held open so the master never sees a hang-up when the host closes the
    // port, which it does at every disconnect.
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string devicePath_;
};

enum class LinkResult { Created, Taken, Failed };

// Makes dir (and its parents) and the link dir/COMn -> target. A link left by
// an emulator that died (pointing at a pseudo-terminal that is gone) counts as
// free; any other entry of that name as taken.
LinkResult CreatePortLink(const std::string& dir, int number, const std::string& target, std::string& error);
// Removes dir/COMn if it still points at target.
void RemovePortLink(const std::string& dir, int number, const std::string& target);
// dir/COMn.
std::string PortLinkPath(const std::string& dir, int number);

}  // namespace kr29
