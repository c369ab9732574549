// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the device's serial number and username, each verified by the
// device's echo before DeviceInfo takes it; and the PK size setting, the block
// length of the log download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/session.h"

namespace kr29 {

constexpr std::uint32_t kMaxSerialNumber = 999999999;
constexpr std::size_t kMaxSerialDigits = 9;
constexpr std::size_t kMaxUsernameLength = 15;
constexpr std::size_t kUsernameFieldSize = 16;
constexpr std::uint16_t kIdentityWaitCount = 2000;
// PK sizes that work: a block must fit one frame (32763 data bytes at most).
constexpr int kMinPkSizeKb = 1;
constexpr int kMaxPkSizeKb = 31;

enum class IdentityResult {
    Updated,      // the echo matched; DeviceInfo holds the new value (call ShowDeviceInfo)
    NotUpdated,   // the echo differed
    Timeout,      // no echo
    BadInput,     // refused with a message box; nothing sent
    NoPort,       // "Com Port Error!"
    Refused,      // another operation holds the port
};

// The text with every blank (0x20) removed.
std::string RemoveBlanks(std::string_view text);

// The integer-conversion error for a text that is not a whole number.
std::string NotWholeNumberMessage(std::string_view text);

// The checks of a blank-free serial number text. On failure message holds the
// message box text.
bool CheckSerialNumberText(std::string_view text, std::uint32_t& value, std::string& message);
// The check of a blank-free username.
bool CheckUsernameText(std::string_view text, std::string& message);

// Data of the 0x05 frames: selector 2 and the number (5 bytes); selector 3 and
// the name in a zero-padded 16-byte field (17 bytes).
std::vector<std::uint8_t> SerialNumberFrameData(std::uint32_t serial);
std::vector<std::uint8_t> UsernameFrameData(std::string_view name);

// Button_update_sno_binClick's procedure. fieldText is MaskEdit_sno's text; it
// comes back without its blanks, as the field shows it afterwards.
IdentityResult UpdateSerialNumber(Session& session, std::string& fieldText);
// Button_update_username_binClick's procedure, likewise for Edit_username.
IdentityResult UpdateUsername(Session& session, std::string& fieldText);

// Button_PK_sizeClick's procedure: Edit_pk_size's text in KB, 1 to 31. True when
// LogBlockSize was set.
bool SetPkSize(Session& session, std::string_view text);

}  // namespace kr29
