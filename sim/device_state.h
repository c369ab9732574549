// SPDX-License-Identifier: GPL-3.0-or-later
// What the emulated device is and holds, apart from the program running on it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "device_memory.h"

namespace kr29 {

struct DeviceIdentity {
    std::uint32_t serial = 0;
    std::string username;
    std::string version;  // the running firmware's version text
};

// A request frame the device took in: message id and data.
struct ReceivedFrame {
    std::uint8_t id = 0;
    std::vector<std::uint8_t> data;
};

// What the service commands set: kept so a test can see that they arrived.
struct ServiceState {
    bool nmeaToVcom = false;            // 0x15 on, 0x16 off
    bool gpsPower = true;               // 0x17 on, 0x18 off
    int gpsColdStarts = 0;              // 0x19
    bool linkDebug = false;             // 0x1B
    std::uint64_t nmeaSentences = 0;    // sent to the port while NMEA was on
    std::uint64_t debugLines = 0;       // sent while the debug flag was set
    std::uint32_t lastTestRequest = 0;  // the mask of the last 0x13
};

struct DeviceState {
    // The most recent frames kept for inspection; counts cover the whole run.
    static constexpr std::size_t kKeptFrames = 4096;

    DeviceIdentity identity;
    bool mtnMode = false;  // switched on by 0x1F, off by 0x0E and by a restart
    ServiceState service;
    DeviceMemory memory;
    std::deque<ReceivedFrame> received;
    std::array<std::uint64_t, 256> frameCounts{};

    void RecordFrame(std::uint8_t id, const std::uint8_t* data, std::size_t length)
    {
        if (received.size() == kKeptFrames) received.pop_front();
        received.push_back({id, std::vector<std::uint8_t>(data, data + length)});
        ++frameCounts[id];
    }
};

}  // namespace kr29
