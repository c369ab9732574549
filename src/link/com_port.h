// SPDX-License-Identifier: GPL-3.0-or-later
// A COMn port name as one value: what the command line, the serials file, the
// port map and the window read and write, alike on every OS.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace kr29 {

class ComPort {
public:
    static constexpr int kFirst = 1;
    static constexpr int kLast = 255;

    // A number as the window opens it: its low 8 bits ("COM%d" of them). 0 is
    // no port: it opens nothing.
    constexpr explicit ComPort(int number) : number_(number & 0xFF) {}

    // "COM3", "com3", "COM 03": COM in any case, blanks, then 1 to 255 in
    // decimal and nothing more. None for anything else: "COM0", "COM256",
    // "COM", "COM3x", " COM3", a device path.
    static std::optional<ComPort> Parse(std::string_view name);

    // The number the window's port selector (and the system's port list) reads
    // in a text: a decimal integer from the fourth character on, leading blanks
    // skipped, an optional sign, digits up to the first other character; 0
    // when there are none or the text is shorter than four characters.
    static int SelectorNumber(std::string_view text);

    constexpr int Number() const { return number_; }
    constexpr bool Valid() const { return number_ >= kFirst; }
    std::string Name() const;         // "COM3"
    std::string DisplayText() const;  // "COM%3d": "COM  3"; its text order is the number order

    friend constexpr auto operator<=>(ComPort, ComPort) = default;

private:
    int number_;
};

}  // namespace kr29
