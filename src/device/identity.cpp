// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/identity.h"
#include "base/text_format.h"

#include <algorithm>
#include <cstdint>

#include "device/device_procedure.h"
#include "link/link_frame.h"

namespace kr29 {
namespace {

// A decimal whole number: an optional sign, then digits only, within 32 bits.
bool ParseWholeNumber(std::string_view text, std::int64_t& value)
{
    // The 32-bit result is widened into the 64-bit out value, and value is left untouched when
    // parsing fails.
    std::int32_t v = 0;
    if (!ParseInt32(text, v)) return false;
    value = v;
    return true;
}

}  // namespace

std::string RemoveBlanks(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        // Only 0x20 is dropped; tabs and other whitespace stay in the text.
        if (c != ' ') result += c;
    }
    return result;
}

std::string NotWholeNumberMessage(std::string_view text)
{
    std::string message = "\"";
    message.append(text).append("\" is not a whole number");
    return message;
}

bool CheckSerialNumberText(std::string_view text, std::uint32_t& value, std::string& message)
{
    // The length is checked before parsing, so a ten-character text such as "1234567890" gets the
    // format message, not the whole-number one.
    if (text.size() > kMaxSerialDigits) {
        message = "SNO format Error!";
        return false;
    }
    std::int64_t number = 0;
    if (!ParseWholeNumber(text, number)) {
        message = NotWholeNumberMessage(text);
        return false;
    }
    // Taken as unsigned, as the device stores it: a negative number is out of range.
    value = static_cast<std::uint32_t>(number);
    if (value > kMaxSerialNumber) {
        message = "SNO format Error(0~999999999)!";
        return false;
    }
    return true;
}

bool CheckUsernameText(std::string_view text, std::string& message)
{
    // The text arrives blank-free, so a field of only blanks is empty here and fails; sixteen or
    // more characters fail too.
    if (text.empty() || text.size() > kMaxUsernameLength) {
        message = "Username format Error(1~15 char)!";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> SerialNumberFrameData(std::uint32_t serial)
{
    // The selector comes first, then the number low byte first: 1000 (0x3E8) goes out as E8 03 00
    // 00.
    return {msg::kSubSerial, static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
            static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 24)};
}

std::vector<std::uint8_t> UsernameFrameData(std::string_view name)
{
    // All 17 bytes start at zero and at most 15 name bytes are copied, so the field's last byte
    // always stays zero.
    std::vector<std::uint8_t> data(1 + kUsernameFieldSize, 0);
    data[0] = msg::kSubUsername;
    std::copy_n(name.begin(), std::min(name.size(), kUsernameFieldSize - 1), data.begin() + 1);
    return data;
}

IdentityResult UpdateSerialNumber(Session& session, std::string& fieldText)
{
    // Constructed first so that, on every return below, the lock is released and a shown hourglass
    // reverts to the arrow.
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return IdentityResult::Refused;
    if (!procedure.PortOpen()) return IdentityResult::NoPort;
    Frontend& ui = session.ui;
    Link& link = session.link;
    // Written back before validation, so the caller's text loses its blanks even when the check
    // then fails.
    fieldText = RemoveBlanks(fieldText);
    std::uint32_t serial = 0;
    std::string message;
    if (!CheckSerialNumberText(fieldText, serial, message)) {
        ui.ShowMessage(message);
        return IdentityResult::BadInput;
    }

    procedure.ShowHourglass();
    ResetRxBuffer(link.activePort);
    const std::vector<std::uint8_t> data = SerialNumberFrameData(serial);
    SendFrame(link.activePort, msg::kQuerySet, data.data(), static_cast<std::uint16_t>(data.size()));
    // Starts as Timeout so the no-reply branch needs no assignment.
    IdentityResult result = IdentityResult::Timeout;
    if (!WaitForReply(link, msg::ReplyId(msg::kSubSerial), kIdentityWaitCount)) {
        ui.AddProgressLine("Timeout Error");
    } else if (link.parser.replyLength >= 5 && ReplyU32(link, 0) == serial) {
        // Fits the signed field, since the value is at most 999999999.
        session.deviceInfo.serialNumber = static_cast<std::int32_t>(serial);
        ui.AddProgressLine("Device Serial Number updated successfully.");
        result = IdentityResult::Updated;
    } else {
        ui.AddProgressLine("Device Serial Number updated unsuccessfully!");
        result = IdentityResult::NotUpdated;
    }
    return result;
}

IdentityResult UpdateUsername(Session& session, std::string& fieldText)
{
    DeviceProcedure procedure(session);
    if (procedure.Refused()) return IdentityResult::Refused;
    if (!procedure.PortOpen()) return IdentityResult::NoPort;
    Frontend& ui = session.ui;
    Link& link = session.link;
    fieldText = RemoveBlanks(fieldText);
    std::string message;
    if (!CheckUsernameText(fieldText, message)) {
        ui.ShowMessage(message);
        return IdentityResult::BadInput;
    }

    const std::vector<std::uint8_t> data = UsernameFrameData(fieldText);
    procedure.ShowHourglass();
    ResetRxBuffer(link.activePort);
    SendFrame(link.activePort, msg::kQuerySet, data.data(), static_cast<std::uint16_t>(data.size()));
    IdentityResult result = IdentityResult::Timeout;
    if (!WaitForReply(link, msg::ReplyId(msg::kSubUsername), kIdentityWaitCount)) {
        ui.AddProgressLine("Timeout Error!");
    } else {
        // Only the echo's own bytes count: what an earlier, longer frame left in
        // the buffer behind a short echo must not pass for the name.
        const std::size_t n = fieldText.size();
        const auto& reply = link.parser.replyBuffer;
        // For "bob" the reply must hold at least four bytes and bytes 1 to 3 must be 'b', 'o',
        // 'b'; byte 0 and anything past the name are not compared.
        const bool echoed = link.parser.replyLength >= n + 1 &&
                            std::equal(fieldText.begin(), fieldText.end(), reply.begin() + 1,
                                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
        if (echoed) {
            // The stored name is the blank-free text that was sent.
            session.deviceInfo.username = fieldText;
            ui.AddProgressLine("Username updated successfully.");
            result = IdentityResult::Updated;
        } else {
            ui.AddProgressLine("Username updated unsuccessfully!");
            result = IdentityResult::NotUpdated;
        }
    }
    return result;
}

bool SetPkSize(Session& session, std::string_view text)
{
    // No DeviceProcedure here: no lock or port check, so the size can be set with the port closed.
    Frontend& ui = session.ui;
    std::int64_t kb = 0;
    if (!ParseWholeNumber(text, kb)) {
        ui.ShowMessage(NotWholeNumberMessage(text));
        return false;
    }
    if (kb < kMinPkSizeKb || kb > kMaxPkSizeKb) {
        ui.ShowMessage("PK size must be 1 to 31 KB!");
        return false;
    }
    // Within 1 to 31 the product cannot overflow: "8" gives 8192, and 31 gives 31744.
    session.logBlockSize = static_cast<std::int32_t>(kb * 1024);
    // The line repeats the typed text, not the parsed number, so "08" shows as "PKSIZE08KB".
    ui.AddProgressLine("PKSIZE" + std::string(text) + "KB");
    ui.ShowMessage("32");
    return true;
}

}  // namespace kr29
