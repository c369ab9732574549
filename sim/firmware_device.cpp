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
    // Until the boot loader exists the device comes back in its normal firmware.
    device_.Restart(ProgramKind::Firmware);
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

}  // namespace kr29
