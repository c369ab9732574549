// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target may rely on: a check that stops the run loudly, so the
// fuzzer keeps the input, and the shape of the NMEA text both track exports write.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_REQUIRE(condition)                                                                \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace kr29::fuzz {

// Every line is one whole sentence "$GPGGA,...*HH\r\n" or "$GPRMC,...*HH\r\n" with
// its own checksum and the field count of its kind (both exports write the same count): a sentence cut short by a
// full buffer, or a field that spilled into the next, shows here.
inline void CheckNmeaText(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        FUZZ_REQUIRE(end != std::string_view::npos);
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);

        FUZZ_REQUIRE(line.size() > 10 && line[0] == '$' && line[line.size() - 3] == '*');
        const std::string_view body = line.substr(1, line.size() - 4);
        unsigned sum = 0;
        std::size_t commas = 0;
        for (char c : body) {
            FUZZ_REQUIRE(c >= ' ' && c <= '~' && c != '$' && c != '*');
            sum ^= static_cast<unsigned char>(c);
            commas += c == ',';
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", sum);
        FUZZ_REQUIRE(line.substr(line.size() - 2) == hex);
        if (body.starts_with("GPGGA,"))
            FUZZ_REQUIRE(commas == 14);
        else
            FUZZ_REQUIRE(body.starts_with("GPRMC,") && commas == 11);
    }
}

}  // namespace kr29::fuzz
