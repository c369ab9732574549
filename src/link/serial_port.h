// SPDX-License-Identifier: GPL-3.0-or-later
// The COM port: receive ring, timed reads, hex trace, and the waiting helpers
// that keep the window alive during an exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/frontend.h"

namespace kr29 {

class LineRecorder;

constexpr int kPortRingCapacity = 8320;
constexpr std::uint32_t kPortInputAreaSize = 8320;

// OS handle of an open port; kNoHandle when closed.
using PortHandle = std::intptr_t;
constexpr PortHandle kNoHandle = -1;

// Why a port did not open, in the classes a caller acts on (the command line's
// exit status, the hint to "kr29 doctor").
// NotSerial: the path names something else (a file, a pipe), left unwritten.
enum class PortOpenFailure { None, NoSuchPort, Busy, NotPermitted, NotSerial, Other };

struct SerialPort {
    std::int32_t writeIndex = 0;  // next ring slot FetchSerialInput fills
    std::int32_t readIndex = 0;   // next ring slot RxBufferGet takes
    std::vector<std::uint8_t> ring;
    std::int32_t capacity = 0;
    std::vector<std::uint8_t> inputArea;  // where one read lands
    std::uint32_t inputAreaSize = 0;
    PortHandle handle = kNoHandle;
    std::vector<unsigned char> savedSettings;  // the OS's line settings found at open
    std::uint16_t readChunkSize = 16;
    std::string name;        // as the user gave it: "COM3" or a device path
    std::string devicePath;  // what the name resolved to
    bool removed = false;          // the device went away while open
    bool removalReported = false;  // DeviceRemoved said so once
    std::string openError;   // why the last open failed, for the user
    PortOpenFailure openFailure = PortOpenFailure::None;
    // Set by a front end run with --record: every open, close and byte goes
    // there too. Kept across opens, so a reopen lands in the same trace.
    LineRecorder* recorder = nullptr;
};

// A gauge as the procedures see it: the window shows it through Frontend::ShowGauge.
struct Gauge {
    GaugeId id = GaugeId::Uart;
    int tag = 0;  // CGauge_uart: 0 lets the frame parser step it per payload byte
    long maximum = 100;
    long progress = 0;
};
void ShowGaugeState(Frontend& ui, const Gauge& gauge);

// Serial state of one session: the port record and the reference to it while open.
struct SerialLink {
    explicit SerialLink(Frontend& frontend) : ui(frontend) {}
    Frontend& ui;
    SerialPort port;
    SerialPort* activePort = nullptr;  // ActivePort
};

// Opens "COMn" (through the port map) or a device path at baud, no parity, 8 data bits, 1 stop bit.
// Returns &record, or nullptr when the port cannot be opened.
SerialPort* OpenSerialPort(std::string_view name, long baud, SerialPort& record,
                           std::int32_t capacity, std::uint32_t inputAreaSize);
void CloseSerialPort(SerialPort* record);
bool SerialWrite(SerialPort* record, const std::uint8_t* bytes, std::uint16_t length);
void FetchSerialInput(SerialLink& link);
// True once the open port's device went away (unplugged, its driver gone). The
// first call that finds it says "<name>: the device was removed" to the front
// end. A wait for an answer ends at once then, as its time-out would end it.
bool DeviceRemoved(SerialLink& link);
// Reads chunks for ms milliseconds (at least one read), but only while the ring
// has room for a whole chunk; what does not fit waits in the OS for the next poll.
// Returns early once the device is gone: there is nothing more to come.
void PollSerialInput(SerialLink& link, std::uint16_t ms);
// The same, but it returns as soon as the ring holds an unread byte: for a
// wait whose answer is one byte, the rest of the ms would only delay it.
void PollSerialInputUntilByte(SerialLink& link, std::uint16_t ms);
// Bytes the ring can take before it would overwrite unread ones.
std::int32_t RingRoom(const SerialPort& record);
int RxBufferGet(SerialPort* record);
void ResetRxBuffer(SerialPort* record);
void HexTrace(Frontend& ui, const std::uint8_t* bytes, std::uint16_t count);
// The trace text HexTrace appends, for callers that only want the text.
std::string HexTraceText(const std::uint8_t* bytes, std::size_t count);

// Copies bytes into the ring as FetchSerialInput does (no overflow check).
void PutIntoRing(SerialPort& record, const std::uint8_t* bytes, std::size_t count);

}  // namespace kr29
