// SPDX-License-Identifier: GPL-3.0-or-later
// Everything one device session keeps between operations. Procedures take the
// session by reference; nothing lives in globals, so tests can run several side by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/link_frame.h"

namespace kr29 {

enum class Operation : std::uint8_t { DataLink = 0, FirmwareUpdate = 1, Test = 2 };

struct DeviceInfo {
    std::int32_t logPoints = 0;
    std::uint32_t logCapacity = 0;  // bytes; maximum points = logCapacity >> 5
    std::int32_t serialNumber = 0;
    std::string username = "username";  // at most 18 characters
};

// A block read (message 0x04) whose answer has not been taken yet: it may still
// arrive, late, during a later exchange. count: how many such requests were sent
// and not answered. answer: the bytes of a copy that was answered (the late
// ones carry the same); empty while none was.
struct OutstandingBlockRead {
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    std::uint32_t count = 0;
    bool fromEarlierTransfer = false;
    std::vector<std::uint8_t> answer;
};

struct Session {
    explicit Session(Frontend& frontend) : ui(frontend), link(frontend) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Frontend& ui;
    Link link;

    // Connection
    bool connected = false;
    Operation operationMode = Operation::DataLink;
    DeviceInfo deviceInfo;
    std::string firmwareVersionText;  // at most 32 characters
    std::uint8_t lastConnectedPort = 0;
    std::uint8_t lastConnectedBaudIndex = 0;
    std::string proposedLogFile;  // Edit_Filename after a connection

    // Log download
    std::int32_t logBlockSize = 8192;  // LogBlockSize
    std::uint32_t logByteSum = 0;      // LogByteSum
    // Emptied whenever the port is opened: opening flushes the line.
    std::vector<OutstandingBlockRead> outstandingBlockReads;

    // One exchange at a time: set while an operation uses the port.
    bool busy = false;
};

// Held for the length of one device operation. A second operation started while
// one runs (from an event dispatched inside a wait) is refused.
class OperationLock {
public:
    explicit OperationLock(Session& session) : session_(session), acquired_(!session.busy)
    {
        if (acquired_) session_.busy = true;
    }
    ~OperationLock()
    {
        if (acquired_) session_.busy = false;
    }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;
    bool acquired() const { return acquired_; }

private:
    Session& session_;
    bool acquired_;
};

}  // namespace kr29
