// SPDX-License-Identifier: GPL-3.0-or-later
#include "device_program.h"

#include <utility>

#include "sim_frame.h"

namespace kr29 {

// Each request method only queues a request. Nothing reaches the line until the emulator calls
// TakeRequests, so requests are carried out in the order the program made them.
void DeviceContext::Answer(std::vector<std::uint8_t> bytes)
{
    Request request;
    request.kind = Request::Kind::Answer;
    request.bytes = std::move(bytes);
    requests_.push_back(std::move(request));
}

void DeviceContext::AnswerFrame(std::uint8_t id, const std::vector<std::uint8_t>& data)
{
    Answer(sim::EncodeFrame(id, data));
}

void DeviceContext::Traffic(std::vector<std::uint8_t> bytes)
{
    Request request;
    request.kind = Request::Kind::Traffic;
    request.bytes = std::move(bytes);
    requests_.push_back(std::move(request));
}

void DeviceContext::After(int ms, std::function<void()> action)
{
    Request request;
    request.kind = Request::Kind::Timer;
    request.ms = ms;
    request.action = std::move(action);
    requests_.push_back(std::move(request));
}

void DeviceContext::Restart(ProgramKind next)
{
    Request request;
    request.kind = Request::Kind::Restart;
    request.next = next;
    requests_.push_back(std::move(request));
}

void DeviceContext::Note(std::string text)
{
    Request request;
    request.kind = Request::Kind::Note;
    request.text = std::move(text);
    requests_.push_back(std::move(request));
}

// Swapping with an empty vector hands over every queued request and leaves the queue empty for the
// next round.
std::vector<DeviceContext::Request> DeviceContext::TakeRequests()
{
    std::vector<Request> taken;
    taken.swap(requests_);
    return taken;
}

// Each byte becomes a space and two uppercase hex digits, high nibble first. Only the first 24
// bytes are shown, so 30 bytes give 24 groups followed by " ...".
std::string HexBytes(const std::uint8_t* bytes, std::size_t count)
{
    constexpr std::size_t kShown = 24;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count && i < kShown; ++i) {
        text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    if (count > kShown) text += " ...";
    return text;
}

}  // namespace kr29
