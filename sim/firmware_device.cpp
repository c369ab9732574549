#include "firmware_device.h"

#include <string>
#include <vector>

namespace kr29 {
namespace {

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendText(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace

FirmwareDevice::Handler FirmwareDevice::HandlerFor(std::uint8_t id)
{
    struct Row {
        std::uint8_t id;
        Handler handler;
    };
    static const Row kRows[] = {
        {msg::kSync, &FirmwareDevice::Acknowledge},      {msg::kQuerySet, &FirmwareDevice::QueryOrSet},
        {msg::kLeaveMtn, &FirmwareDevice::LeaveMtnMode}, {msg::kRestartToUpdate, &FirmwareDevice::RestartToUpdate},
        {msg::kMtnMode, &FirmwareDevice::EnterMtnMode},
        {msg::kBuiltInTest, &FirmwareDevice::RunBuiltInTest},
        {msg::kBattery, &FirmwareDevice::AnswerBattery},
        {msg::kNmeaOn, &FirmwareDevice::SetNmeaOn},
        {msg::kNmeaOff, &FirmwareDevice::SetNmeaOff},
        {msg::kGpsOn, &FirmwareDevice::SetGpsOn},
        {msg::kGpsOff, &FirmwareDevice::SetGpsOff},
        {msg::kGpsColdStart, &FirmwareDevice::GpsColdStart},
        {msg::kLinkDebugOn, &FirmwareDevice::SetLinkDebugOn},
        {msg::kTrackWrite, &FirmwareDevice::WriteTrackBlock},
        {msg::kTrackErase, &FirmwareDevice::EraseTrackSector},
    };
    for (const Row& row : kRows) {
        if (row.id == id) return row.handler;
    }
    return nullptr;
}

FirmwareDevice::Handler FirmwareDevice::QueryHandlerFor(std::uint8_t subCommand)
{
    struct Row {
        std::uint8_t subCommand;
        Handler handler;
    };
    static const Row kRows[] = {
        {msg::kSubStatus, &FirmwareDevice::AnswerStatus},
        {msg::kSubVersion, &FirmwareDevice::AnswerVersion},
    };
    for (const Row& row : kRows) {
        if (row.subCommand == subCommand) return row.handler;
    }
    return nullptr;
}

void FirmwareDevice::Receive(std::uint8_t byte)
{
    if (!parser_.Feed(byte)) return;
    const std::size_t payloadLength = parser_.replyLength;
    const Request request{parser_.replyBuffer[0], parser_.replyBuffer.data() + 1, payloadLength - 1};
    device_.State().RecordFrame(request.id, request.data, request.length);
    if (device_.Options().verbose) {
        device_.Note("<-" + HexBytes(parser_.replyBuffer.data(), payloadLength));
    }
    for (std::uint8_t ignored : device_.Options().ignore) {
        if (ignored == request.id) return;
    }
    // Requests the firmware does not know go unanswered, as on the device.
    if (const Handler handler = HandlerFor(request.id)) (this->*handler)(request);
}

void FirmwareDevice::Acknowledge(const Request&)
{
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::EnterMtnMode(const Request&)
{
    device_.State().mtnMode = true;
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::LeaveMtnMode(const Request&)
{
    // The host awaits nothing here.
    device_.State().mtnMode = false;
}

void FirmwareDevice::RestartToUpdate(const Request&)
{
    device_.AnswerFrame(msg::kAck);
    device_.Restart(ProgramKind::BootLoader);
}

void FirmwareDevice::QueryOrSet(const Request& request)
{
    if (request.length == 0) return;
    if (const Handler handler = QueryHandlerFor(request.data[0])) (this->*handler)(request);
}

void FirmwareDevice::AnswerStatus(const Request&)
{
    const DeviceState& state = device_.State();
    std::vector<std::uint8_t> data;
    AppendU32(data, state.memory.LogPoints());
    AppendU32(data, state.memory.LogCapacity());
    AppendU32(data, state.identity.serial);
    AppendText(data, state.identity.username);
    device_.AnswerFrame(msg::ReplyId(msg::kSubStatus), data);
}

void FirmwareDevice::AnswerVersion(const Request&)
{
    std::vector<std::uint8_t> data;
    AppendText(data, device_.State().identity.version);
    device_.AnswerFrame(msg::ReplyId(msg::kSubVersion), data);
}

// The test request carries a 32-bit mask; the result follows after --bit-ms.
void FirmwareDevice::RunBuiltInTest(const Request& request)
{
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < 4 && i < request.length; ++i) {
        mask |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    }
    device_.State().service.lastTestRequest = mask;
    device_.AnswerFrame(msg::kAck);
    const std::uint32_t result = device_.Options().bitResult.value_or(mask);
    DeviceContext& device = device_;
    device_.After(device_.Options().bitMs, [&device, result] {
        std::vector<std::uint8_t> data;
        AppendU32(data, result);
        device.AnswerFrame(msg::ReplyId(msg::kBuiltInTest), data);
    });
}

// The battery value, then a second value the host does not use.
void FirmwareDevice::AnswerBattery(const Request&)
{
    const std::uint16_t battery = device_.Options().battery;
    device_.AnswerFrame(msg::ReplyId(msg::kBattery),
                        {static_cast<std::uint8_t>(battery & 0xFF), static_cast<std::uint8_t>(battery >> 8), 0, 0});
}

void FirmwareDevice::SetNmeaOn(const Request&)
{
    device_.State().service.nmeaToVcom = true;
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::SetNmeaOff(const Request&)
{
    device_.State().service.nmeaToVcom = false;
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::SetGpsOn(const Request&)
{
    device_.State().service.gpsPower = true;
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::SetGpsOff(const Request&)
{
    device_.State().service.gpsPower = false;
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::GpsColdStart(const Request&)
{
    ++device_.State().service.gpsColdStarts;
    device_.AnswerFrame(msg::kAck);
}

void FirmwareDevice::SetLinkDebugOn(const Request&)
{
    device_.State().service.linkDebug = true;
    device_.AnswerFrame(msg::kAck);
}

// Address (4), count (2), then count bytes. A block that does not fit the
// track memory, or whose count disagrees with the frame, is not acknowledged.
void FirmwareDevice::WriteTrackBlock(const Request& request)
{
    if (request.length < 6) return;
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) address |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    const std::size_t count = static_cast<std::size_t>(request.data[4] | (request.data[5] << 8));
    if (request.length != 6 + count) return;
    if (!device_.State().memory.WriteTrack(address, request.data + 6, count)) return;
    device_.AnswerFrame(msg::kAck);
}

// The 4 KB sector holding the address reads FF afterwards.
void FirmwareDevice::EraseTrackSector(const Request& request)
{
    if (request.length < 4) return;
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) address |= static_cast<std::uint32_t>(request.data[i]) << (8 * i);
    constexpr std::uint32_t kSector = 4096;
    if (!device_.State().memory.FillTrack(address & ~(kSector - 1), kSector, 0xFF)) return;
    device_.AnswerFrame(msg::kAck);
}

}  // namespace kr29
