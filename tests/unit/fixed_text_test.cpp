// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers to and from text without the C library's locale: a table of ties and
// rounding cases under a comma locale, and both directions against printf and
// strtod of the "C" locale on many random values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "base/fixed_text.h"
#include "support/comma_locale.h"

namespace kr29 {
namespace {

using fixed_text::kMaxFixedLength;

std::string Put(double value, int decimals, int width = 0, char pad = ' ')
{
    char text[kMaxFixedLength];
    return std::string(text, fixed_text::PutFixed(text, value, decimals, width, pad));
}

std::string PutExact(double value, int decimals, int width = 0, char pad = ' ')
{
    char text[kMaxFixedLength];
    return std::string(text, fixed_text::PutFixedExact(text, value, decimals, width, pad));
}

std::string Printf(double value, int decimals, int width = 0, char pad = ' ')
{
    char text[kMaxFixedLength + 8];
    test::InCLocale([&] { std::snprintf(text, sizeof text, pad == '0' ? "%0*.*f" : "%*.*f", width, decimals, value); });
    return text;
}

TEST(FixedText, TiesAndRoundingUnderACommaLocale)
{
    const test::CommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "no German locale to test with";
    const struct {
        double value;
        int decimals, width;
        char pad;
        const char* text;
    } cases[] = {
        // Exact binary ties go to the even digit.
        {0.5, 0, 0, ' ', "0"},
        {1.5, 0, 0, ' ', "2"},
        {2.5, 0, 0, ' ', "2"},
        {-2.5, 0, 0, ' ', "-2"},
        {0.125, 2, 0, ' ', "0.12"},
        {0.375, 2, 0, ' ', "0.38"},
        {428.8203125, 6, 0, ' ', "428.820312"},
        {2251799813685248.5, 0, 0, ' ', "2251799813685248"},
        {2251799813685249.5, 0, 0, ' ', "2251799813685250"},
        // Decimal ties that are no binary ties: the binary value decides.
        {0.15, 1, 0, ' ', "0.1"},
        {0.35, 1, 0, ' ', "0.3"},
        {1.005, 2, 0, ' ', "1.00"},
        {2.675, 2, 0, ' ', "2.67"},
        // NMEA minutes and PLT fields: width, zeros, the carry into 60.
        {59.99996, 4, 7, '0', "60.0000"},
        {5.00005, 4, 7, '0', "05.0000"},
        {-1.5, 1, 8, '0', "-00001.5"},
        {-1.5, 1, 8, ' ', "    -1.5"},
        {22.5123456, 6, 10, ' ', " 22.512346"},
        {42620.5, 7, 15, ' ', "  42620.5000000"},
        // Signs, the very small and the very large.
        {-0.0, 1, 0, ' ', "-0.0"},
        {-0.0001, 3, 0, ' ', "-0.000"},
        {5e-324, 9, 0, ' ', "0.000000000"},
        {0.0000000005, 9, 0, ' ', "0.000000001"},
        {1e21, 2, 0, ' ', "1000000000000000000000.00"},
        {123456789012345678.0, 1, 0, ' ', "123456789012345680.0"},
        {std::numeric_limits<double>::infinity(), 2, 6, '0', "   inf"},
        {-std::numeric_limits<double>::infinity(), 2, 0, ' ', "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Put(c.value, c.decimals, c.width, c.pad), c.text);
        EXPECT_EQ(PutExact(c.value, c.decimals, c.width, c.pad), c.text);
    }
    EXPECT_EQ(fixed_text::FixedText(std::nan(""), 1), "nan");
    EXPECT_EQ(fixed_text::FixedText(DBL_MAX, 0).size(), 309u);
}

// Random values of every size, and values built to be ties at the decimals
// asked for, against printf in the "C" locale.
TEST(FixedText, SameAsPrintfOfTheCLocale)
{
    std::mt19937_64 random(29);
    for (int i = 0; i < 300000; ++i) {
        const int decimals = static_cast<int>(random() % 10);
        double value = 0;
        switch (i % 4) {
        case 0:  // any magnitude
            value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 160) - 120);
            break;
        case 1:  // a tie: (2n+1) / 2^(decimals+1) x 10^decimals is half a whole number
            value = std::ldexp(static_cast<double>(2 * (random() >> 30) + 1), -(decimals + 1));
            break;
        case 2:  // degrees x 10^-7 and minutes, as the writers make them
            value = static_cast<double>(static_cast<std::int32_t>(random())) * 1e-7 * (i % 8 == 2 ? 60.0 : 1.0);
            break;
        default:  // any bits at all
            value = std::bit_cast<double>(static_cast<std::uint64_t>(random()));
            if (std::isnan(value)) continue;
            break;
        }
        if (random() % 2 != 0) value = -value;
        const int width = static_cast<int>(random() % 16);
        const char pad = random() % 2 != 0 ? '0' : ' ';
        const std::string expected = Printf(value, decimals, width, pad);
        ASSERT_EQ(Put(value, decimals, width, pad), expected) << std::hexfloat << value;
        ASSERT_EQ(PutExact(value, decimals, width, pad), expected) << std::hexfloat << value;
    }
}

TEST(ParseFixed, ReadsOnlyFixedPointTextWhateverTheLocale)
{
    const test::CommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "no German locale to test with";
    const std::string zeros(323, '0');
    const struct {
        std::string text;
        bool read;
        double value;
    } cases[] = {
        {"45.5", true, 45.5},
        {"4512.3456", true, 4512.3456},
        {"-0.25", true, -0.25},
        {"+7", true, 7},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"0.1000000000000000055511151231257827", true, 0.1},
        {"9007199254740993", true, 9007199254740992.0},  // a tie: to the even neighbour
        {"9007199254740995", true, 9007199254740996.0},
        {"9007199254740993.0000000000000001", true, 9007199254740994.0},
        {"0." + zeros + "5", true, 5e-324},  // the smallest subnormal
        {"0." + zeros + "2", true, 0},       // below half of it
        {"", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"1,5", false, 0},
        {"1e5", false, 0},
        {" 1", false, 0},
        {"1.2.3", false, 0},
        {std::string(401, '1'), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -1;
        EXPECT_EQ(fixed_text::ParseFixed(c.text, value), c.read);
        if (c.read) EXPECT_EQ(value, c.value);
        else EXPECT_EQ(value, -1);
    }
    double negativeZero = 1;
    ASSERT_TRUE(fixed_text::ParseFixed("-0.000", negativeZero));
    EXPECT_TRUE(std::signbit(negativeZero));
}

// Random texts of up to 40 digits against strtod of the "C" locale.
TEST(ParseFixed, SameAsStrtodOfTheCLocale)
{
    std::mt19937_64 random(2029);
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 2 != 0 ? "-" : "";
        const int before = static_cast<int>(random() % 20);
        const int after = static_cast<int>(random() % 20);
        for (int k = 0; k < before; ++k) text += static_cast<char>('0' + random() % 10);
        text += '.';
        for (int k = 0; k < after; ++k) text += static_cast<char>('0' + random() % 10);
        if (before + after == 0) continue;
        double value = 0;
        ASSERT_TRUE(fixed_text::ParseFixed(text, value)) << text;
        ASSERT_EQ(value, test::InCLocale([&] { return std::strtod(text.c_str(), nullptr); })) << text;
    }
}

}  // namespace
}  // namespace kr29
