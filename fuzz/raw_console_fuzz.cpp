// SPDX-License-Identifier: GPL-3.0-or-later
// The raw console's hex parser on any typed text: every pair of hex digits is
// one byte, and the bytes the hex trace shows parse back to themselves.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/raw_console.h"
#include "fuzz_check.h"
#include "link/serial_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint8_t> bytes = ParseHexCommand(text);

    std::size_t digits = 0;
    for (char c : text) digits += std::isxdigit(static_cast<unsigned char>(c)) != 0;
    FUZZ_REQUIRE(bytes.size() == digits / 2);

    FUZZ_REQUIRE(ParseHexCommand(HexTraceText(bytes.data(), bytes.size())) == bytes);
    FUZZ_REQUIRE(RawEchoLine(text).size() == text.size() + 6);
    return 0;
}
