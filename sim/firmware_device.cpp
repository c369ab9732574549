// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware_device.h"

#include <ctime>
#include <string>
#include <vector>

#include "track/sbp_record.h"

namespace kr29 {
namespace {

// Little-endian: 0x12345678 appends 78 56 34 12.
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The text followed by one zero byte; an empty string appends only the 0.
void AppendText(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// One address space: the track memory below 0x10000, the log from there on;
// beyond the log's end the flash reads FF.
std::uint8_t MemoryByte(const DeviceMemory& memory, std::uint64_t address)
{
    constexpr std::uint64_t kLogStart = 0x10000;
    // A track shorter than 0x10000 bytes reads FF in the rest of its range, and never reaches into
    // the log.
    if (address < kLogStart) return address < memory.Track().size() ? memory.Track()[address] : 0xFF;
    const std::uint64_t index = address - kLogStart;
    return index < memory.Log().size() ? memory.Log()[index] : 0xFF;
}

}  // namespace

// Maps a request id to its member handler through a static table searched linearly; a null result
// means the request goes unanswered.
FirmwareDevice::Handler FirmwareDevice::HandlerFor(std::uint8_t id)
{
    struct Row {
        std::uint8_t id;
        Handler handler;
    };
    static const Row kRows[] = {
        {sim::kSync, &FirmwareDevice::Acknowledge},      {sim::kQuerySet, &FirmwareDevice::QueryOrSet},
        {sim::kLeaveMtn, &FirmwareDevice::LeaveMtnMode}, {sim::kRestartToUpdate, &FirmwareDevice::RestartToUpdate},
        {sim::kMtnMode, &FirmwareDevice::EnterMtnMode},
        {sim::kBlockRead, &FirmwareDevice::ReadBlock},
        {sim::kBuiltInTest, &FirmwareDevice::RunBuiltInTest},
        {sim::kBattery, &FirmwareDevice::AnswerBattery},
        {sim::kNmeaOn, &FirmwareDevice::SetNmeaOn},
        {sim::kNmeaOff, &FirmwareDevice::SetNmeaOff},
        {sim::kGpsOn, &FirmwareDevice::SetGpsOn},
        {sim::kGpsOff, &FirmwareDevice::SetGpsOff},
        {sim::kGpsColdStart, &FirmwareDevice::GpsColdStart},
        {sim::kLinkDebugOn, &FirmwareDevice::SetLinkDebugOn},
        {sim::kTrackWrite, &FirmwareDevice::WriteTrackBlock},
        {sim::kTrackErase, &FirmwareDevice::EraseTrackSector},
    };
    for (const Row& row : kRows) {
        if (row.id == id) return row.handler;
    }
    return nullptr;
}

// Both clear subcommands share ClearLog, which echoes the subcommand in its reply id; subcommands
// not in the table get no answer.
FirmwareDevice::Handler FirmwareDevice::QueryHandlerFor(std::uint8_t subCommand)
{
    struct Row {
        std::uint8_t subCommand;
        Handler handler;
    };
    static const Row kRows[] = {
        {sim::kSubStatus, &FirmwareDevice::AnswerStatus},
        {sim::kSubVersion, &FirmwareDevice::AnswerVersion},
        {sim::kSubSerial, &FirmwareDevice::SetSerialNumber},
        {sim::kSubUsername, &FirmwareDevice::SetUsername},
        {sim::kSubClearLog, &FirmwareDevice::ClearLog},
        {sim::kSubQuickClear, &FirmwareDevice::ClearLog},
    };
    for (const Row& row : kRows) {
        if (row.subCommand == subCommand) return row.handler;
    }
    return nullptr;
}

void FirmwareDevice::Begin()
{
    // The GPS starts where the log ends, if there is one.
    const std::vector<std::uint8_t>& log = device_.State().memory.Log();
    // A log shorter than one record leaves the fix at its initial position.
    if (log.size() >= kSbpRecordSize) {
        const SbpRecord last = DecodeSbpRecord(log.data() + log.size() - kSbpRecordSize);
        // The record holds its coordinates in units of 1e-7 degrees; for example, 473977000
        // becomes 47.3977.
        fix_.latitude = last.latitude * 1e-7;
        fix_.longitude = last.longitude * 1e-7;
    }
    // Starts the 1 Hz output at once if --nmea or --debug-text set the flags before the first
    // request.
    StartTraffic();
}

void FirmwareDevice::StartTraffic()
{
    const ServiceState& service = device_.State().service;
    // The running flag keeps a second tick chain from starting when NMEA and debug text are
    // switched on one after the other.
    if (trafficRunning_ || !(service.nmeaToVcom || service.linkDebug)) return;
    trafficRunning_ = true;
    // A new token makes any tick still pending from an earlier chain return without doing
    // anything.
    const unsigned token = ++trafficToken_;
    device_.After(1000, [this, token] { TrafficTick(token); });
}

void FirmwareDevice::TrafficTick(unsigned token)
{
    // A tick from a superseded chain returns here without touching trafficRunning_, which belongs
    // to the current chain.
    if (token != trafficToken_) return;
    ServiceState& service = device_.State().service;
    // Once both outputs are off, the chain ends and clears the running flag, so a later enable
    // through StartTraffic can start a fresh one.
    if (!(service.nmeaToVcom || service.linkDebug)) {
        trafficRunning_ = false;
        return;
    }
    ++ticks_;
    // The position moves on every tick, even when nothing is sent, for example with NMEA on but
    // the GPS powered off.
    fix_.Advance();
    std::string text;
    if (service.nmeaToVcom && service.gpsPower) {
        text += NmeaSentencePair(fix_, std::time(nullptr));
        // NmeaSentencePair produces two sentences, and the count grows by two.
        service.nmeaSentences += 2;
    }
    if (service.linkDebug) {
        text += DebugTextLine(ticks_);
        ++service.debugLines;
    }
    if (!text.empty()) device_.Traffic(std::vector<std::uint8_t>(text.begin(), text.end()));
    // The next tick is scheduled one second later with the same token; this chain goes on until a
    // check above ends it.
    device_.After(1000, [this, token] { TrafficTick(token); });
}

void FirmwareDevice::Receive(std::uint8_t byte)
{
    // Take returns true only when the byte completes a frame; until then the byte only builds up
    // the decoder's state.
    if (!decoder_.Take(byte)) return;
    const std::vector<std::uint8_t>& payload = decoder_.Payload();
    // The first payload byte is the message id, and the rest is the request data that the handlers
    // read.
    const Request request{payload[0], payload.data() + 1, payload.size() - 1};
    // Recorded before the ignore check, so FrameCount and WaitForFrame also see requests that
    // --ignore leaves unanswered.
    device_.State().RecordFrame(request.id, request.data, request.length);
    if (device_.Options().verbose) {
        device_.Note("<-" + HexBytes(payload.data(), payload.size()));
    }
    for (std::uint8_t ignored : device_.Options().ignore) {
        if (ignored == request.id) return;
    }
    // Requests the firmware does not know go unanswered, as on the device.
    if (const Handler handler = HandlerFor(request.id)) (this->*handler)(request);
}

void FirmwareDevice::Acknowledge(const Request&)
{
    device_.AnswerFrame(sim::kAck);
}

void FirmwareDevice::EnterMtnMode(const Request&)
{
    device_.State().mtnMode = true;
    device_.AnswerFrame(sim::kAck);
}

void FirmwareDevice::LeaveMtnMode(const Request&)
{
    // The host awaits nothing here.
    device_.State().mtnMode = false;
}

// The ACK is answered first; then the restart into the boot loader is requested.
void FirmwareDevice::RestartToUpdate(const Request&)
{
    device_.AnswerFrame(sim::kAck);
    device_.Restart(ProgramKind::BootLoader);
}

void FirmwareDevice::QueryOrSet(const Request& request)
{
    // A request without a subcommand byte gets no answer; the handlers below rely on data[0] being
    // present.
    if (request.length == 0) return;
    if (const Handler handler = QueryHandlerFor(request.data[0])) (this->*handler)(request);
}

void FirmwareDevice::AnswerStatus(const Request&)
{
    const DeviceState& state = device_.State();
    std::vector<std::uint8_t> data;
    // Layout: points, capacity and serial as 4 little-endian bytes each, then the user name ending
    // in a zero byte; "Anna" gives 12 + 5 = 17 bytes.
    AppendU32(data, state.memory.LogPoints());
    AppendU32(data, state.memory.LogCapacity());
    AppendU32(data, state.identity.serial);
    AppendText(data, state.identity.username);
    device_.AnswerFrame(sim::ReplyId(sim::kSubStatus), data);
}

void FirmwareDevice::AnswerVersion(const Request&)
{
    std::vector<std::uint8_t> data;
    AppendText(data, device_.State().identity.version);
    device_.AnswerFrame(sim::ReplyId(sim::kSubVersion), data);
}

// The test request carries a 32-bit mask; the result follows after --bit-ms.
void FirmwareDevice::RunBuiltInTest(const Request& request)
{
    std::uint32_t mask = 0;
    // Takes up to 4 little-endian bytes; a shorter request leaves the high bytes zero, so data 01
    // 02 gives the mask 0x0201.
    for (std::size_t i = 0; i < 4 && i < request.length; ++i) {
        mask |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    }
    device_.State().service.lastTestRequest = mask;
    device_.AnswerFrame(sim::kAck);
    // Without --bit-result the result equals the requested mask, so every requested bit reports as
    // passed.
    const std::uint32_t result = device_.Options().bitResult.value_or(mask);
    DeviceContext& device = device_;
    // The result frame is a second answer that follows the ACK after bitMs; the lambda holds the
    // device context, not this object.
    device_.After(device_.Options().bitMs, [&device, result] {
        std::vector<std::uint8_t> data;
        AppendU32(data, result);
        device.AnswerFrame(sim::ReplyId(sim::kBuiltInTest), data);
    });
}

// The battery value, then a second value the host does not use.
void FirmwareDevice::AnswerBattery(const Request&)
{
    // Low byte first: the default 300 is sent as 2C 01 00 00.
    const std::uint16_t battery = device_.Options().battery;
    device_.AnswerFrame(sim::ReplyId(sim::kBattery),
                        {static_cast<std::uint8_t>(battery & 0xFF), static_cast<std::uint8_t>(battery >> 8), 0, 0});
}

void FirmwareDevice::SetNmeaOn(const Request&)
{
    device_.State().service.nmeaToVcom = true;
    device_.AnswerFrame(sim::kAck);
    // Called after the flag is set, so the check in StartTraffic sees NMEA on.
    StartTraffic();
}

void FirmwareDevice::SetNmeaOff(const Request&)
{
    // No tick is cancelled here; the next tick stops the chain if the debug text is off as well.
    device_.State().service.nmeaToVcom = false;
    device_.AnswerFrame(sim::kAck);
}

void FirmwareDevice::SetGpsOn(const Request&)
{
    device_.State().service.gpsPower = true;
    device_.AnswerFrame(sim::kAck);
}

void FirmwareDevice::SetGpsOff(const Request&)
{
    device_.State().service.gpsPower = false;
    device_.AnswerFrame(sim::kAck);
}

// The receiver starts over with its NMEA output routed to the port, whatever
// 0x15 and 0x16 set before.
void FirmwareDevice::GpsColdStart(const Request&)
{
    ServiceState& service = device_.State().service;
    ++service.gpsColdStarts;
    // Only nmeaToVcom is forced on; gpsPower keeps its value, and NMEA is sent only while it is
    // on.
    service.nmeaToVcom = true;
    device_.AnswerFrame(sim::kAck);
    StartTraffic();
}

void FirmwareDevice::SetLinkDebugOn(const Request&)
{
    device_.State().service.linkDebug = true;
    device_.AnswerFrame(sim::kAck);
    StartTraffic();
}

// Address (4), count (2), then count bytes. A block that does not fit the
// track memory, or whose count disagrees with the frame, is not acknowledged.
void FirmwareDevice::WriteTrackBlock(const Request& request)
{
    if (request.length < 6) return;
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) address |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    // A little-endian 16-bit count; for example, count 256 requires a request length of exactly
    // 262.
    const std::size_t count = static_cast<std::size_t>(request.data[4] | (request.data[5] << 8));
    if (request.length != 6 + count) return;
    // WriteTrack refusing the block, such as one that does not fit the track memory, leaves the
    // request unanswered like the length checks above.
    if (!device_.State().memory.WriteTrack(address, request.data + 6, count)) return;
    device_.AnswerFrame(sim::kAck);
}

// The 4 KB sector holding the address reads FF afterwards.
void FirmwareDevice::EraseTrackSector(const Request& request)
{
    if (request.length < 4) return;
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) address |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    constexpr std::uint32_t kSector = 4096;
    // Clearing the low 12 bits gives the sector start: address 0x1234 erases 0x1000 to 0x1FFF.
    if (!device_.State().memory.FillTrack(address & ~(kSector - 1), kSector, 0xFF)) return;
    device_.AnswerFrame(sim::kAck);
}

// 0x04: address (4), length (2); the answer 0x84 carries the bytes. With
// --wrong-length the answer comes one log record short (or a byte long for a
// request shorter than a record).
void FirmwareDevice::ReadBlock(const Request& request)
{
    if (request.length < 6) return;
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) address |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    std::size_t length = static_cast<std::size_t>(request.data[4] | (request.data[5] << 8));
    // A request for 100 bytes gets 68, and one for 20 bytes gets 21; exactly 32 is not more than
    // 32 and gets 33.
    if (device_.Faults().WrongLength()) length = length > 32 ? length - 32 : length + 1;
    std::vector<std::uint8_t> data(length);
    // The address is widened to 64 bits before adding i, so a read near 0xFFFFFFFF goes past the
    // end and reads FF instead of wrapping into the track memory.
    for (std::size_t i = 0; i < length; ++i) data[i] = MemoryByte(device_.State().memory, std::uint64_t{address} + i);
    device_.AnswerFrame(sim::ReplyId(sim::kBlockRead), data);
}

// 0x05 2: the serial number (4 bytes) is taken and echoed in 0x82.
void FirmwareDevice::SetSerialNumber(const Request& request)
{
    if (request.length < 5) return;
    std::uint32_t serial = 0;
    // data[0] is the subcommand, so the serial starts at data[1], little-endian.
    for (int i = 0; i < 4; ++i) serial |= static_cast<std::uint32_t>(request.data[1 + i]) << (8 * i);
    device_.State().identity.serial = serial;
    std::vector<std::uint8_t> data;
    AppendU32(data, serial);
    device_.AnswerFrame(sim::ReplyId(sim::kSubSerial), data);
}

// 0x05 3: the username (16 bytes, zero padded) is taken and echoed in 0x83.
void FirmwareDevice::SetUsername(const Request& request)
{
    std::string name;
    // Reads data[1] to data[16] and stops at the first zero byte or at the end of the request, so
    // a name never exceeds 16 characters.
    for (std::size_t i = 1; i < request.length && i <= 16 && request.data[i] != 0; ++i) {
        name += static_cast<char>(request.data[i]);
    }
    device_.State().identity.username = name;
    std::vector<std::uint8_t> data;
    AppendText(data, name);
    device_.AnswerFrame(sim::ReplyId(sim::kSubUsername), data);
}

// 0x05 11 (full) and 4 (quick): acknowledged at once; after --clear-ms the log
// is empty and 0x80 | mode says so.
void FirmwareDevice::ClearLog(const Request& request)
{
    // The subcommand itself (11 or 4); QueryOrSet has already made sure that data[0] exists.
    const std::uint8_t mode = request.data[0];
    device_.AnswerFrame(sim::kAck);
    // Only the device context is captured. Requests answered during the wait still see the old
    // log, since it is emptied only when the timer runs.
    device_.After(device_.Options().clearMs, [&device = device_, mode] {
        device.State().memory.SetLog({});
        // The completion frame carries no data; its id alone tells which clear finished.
        device.AnswerFrame(sim::ReplyId(mode));
    });
}

}  // namespace kr29
