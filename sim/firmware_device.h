// SPDX-License-Identifier: GPL-3.0-or-later
// The device's normal firmware: KRLink requests in, answers out. Each request
// id has one handler; 0x05 dispatches once more on its sub-command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_program.h"
#include "nmea_traffic.h"
#include "sim_frame.h"

namespace kr29 {

class FirmwareDevice : public DeviceProgram {
public:
    explicit FirmwareDevice(DeviceContext& device) : device_(device) {}

    void Begin() override;
    void Receive(std::uint8_t byte) override;

private:
    // A complete request frame: message id and data.
    struct Request {
        std::uint8_t id;
        const std::uint8_t* data;
        std::size_t length;
    };
    using Handler = void (FirmwareDevice::*)(const Request&);

    // The tables: a new request is a handler below and a row there.
    static Handler HandlerFor(std::uint8_t id);
    static Handler QueryHandlerFor(std::uint8_t subCommand);

    void Acknowledge(const Request& request);
    void EnterMtnMode(const Request& request);
    void LeaveMtnMode(const Request& request);
    void RestartToUpdate(const Request& request);
    void QueryOrSet(const Request& request);
    void AnswerStatus(const Request& request);
    void AnswerVersion(const Request& request);
    void ReadBlock(const Request& request);
    void SetSerialNumber(const Request& request);
    void SetUsername(const Request& request);
    void ClearLog(const Request& request);
    void RunBuiltInTest(const Request& request);
    void AnswerBattery(const Request& request);
    void SetNmeaOn(const Request& request);
    void SetNmeaOff(const Request& request);
    void SetGpsOn(const Request& request);
    void SetGpsOff(const Request& request);
    void GpsColdStart(const Request& request);
    void SetLinkDebugOn(const Request& request);
    void WriteTrackBlock(const Request& request);
    void EraseTrackSector(const Request& request);

    // NMEA and debug text once a second while either is switched on.
    void StartTraffic();
    void TrafficTick(unsigned token);

    DeviceContext& device_;
    sim::FrameDecoder decoder_;
    unsigned trafficToken_ = 0;
    bool trafficRunning_ = false;
    std::uint64_t ticks_ = 0;
    SimulatedFix fix_;
};

}  // namespace kr29
