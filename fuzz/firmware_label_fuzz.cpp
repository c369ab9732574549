// SPDX-License-Identifier: GPL-3.0-or-later
// The version-label scan of a firmware image: any label it reports is one that
// stands in the image, in the label's shape.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/firmware_update.h"
#include "fuzz_check.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29;
    std::array<char, 11> label{};
    const int count = FindVersionLabel(data, static_cast<std::uint32_t>(size), label);
    FUZZ_REQUIRE(count >= 0 && static_cast<std::size_t>(count) <= size / 11);
    const std::string text = VersionLabelText(data, static_cast<std::uint32_t>(size));
    if (count == 0) {
        FUZZ_REQUIRE(text == "Ver:???");
        return 0;
    }
    FUZZ_REQUIRE(label[10] == '\0');
    FUZZ_REQUIRE(label[0] == 'V' && IsDigit(label[1]) && label[2] == '.' && IsDigit(label[3]) &&
                 (label[4] == 'G' || label[4] == 'B'));
    for (int i = 5; i <= 8; ++i) FUZZ_REQUIRE(IsDigit(label[static_cast<std::size_t>(i)]));
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    FUZZ_REQUIRE(image.find(std::string_view(label.data(), 10)) != std::string_view::npos);
    // The text shown stops at a zero byte the label may carry in its last place.
    FUZZ_REQUIRE(text == std::string(label.data()));
    return 0;
}
