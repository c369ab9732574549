// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the firmware update tests: an emulator in its own port directory,
// a session, and firmware files written on the fly.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "firmware/firmware_update.h"
#include "support/recording_frontend.h"
#include "sim_host.h"

namespace kr29::test {

using Lines = std::vector<std::string>;

// An image of length bytes that looks like code, with label at offset 64 when given.
inline Bytes FirmwareImage(std::size_t length, const std::string& label = "")
{
    Bytes image(length);
    std::uint32_t x = 0x2916u + static_cast<std::uint32_t>(length);
    for (std::uint8_t& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
        if (b == 'V') b = 'v';  // no label by chance
    }
    if (!label.empty() && length >= 64 + label.size() + 1) {
        std::copy(label.begin(), label.end(), image.begin() + 64);
        image[64 + label.size()] = 0;
    }
    return image;
}

class FirmwareUpdateFixture : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1); }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    Emulator& StartDevice(EmulatorOptions options = {})
    {
        options.portDir = dir / "ports";
        options.stateDir = dir / "state";
        device = std::make_unique<Emulator>(options);
        EXPECT_TRUE(device->Start()) << device->LastError();
        return *device;
    }
    std::string WriteFile(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    FirmwareUpdateRequest Request(const std::string& file)
    {
        FirmwareUpdateRequest r;
        r.portNumber = device ? device->ComNumber() : 200;
        r.baudIndex = 7;
        r.fileName = file;
        r.showVersionLabel = [this](std::string_view label) { labels.emplace_back(label); };
        return r;
    }
    // The waits shortened for paths that only wait; the boot loader still has
    // time to answer between them (it says "C" every 300 ms).
    static FirmwareUpdateTimings QuickWaits()
    {
        FirmwareUpdateTimings t;
        t.passMs = 100;
        t.keyGapMs = 50;
        t.settleMs = 100;
        t.searchGapMs = 20;
        return t;
    }

    TempDir dir;
    std::unique_ptr<Emulator> device;
    RecordingFrontend ui;
    Session session{ui};
    Lines labels;  // what Label_ver_str was given
};

}  // namespace kr29::test
