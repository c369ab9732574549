// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/fixed_text.h"

#include <algorithm>
#include <cstring>

namespace kr29::fixed_text {

namespace {

// An unsigned whole number of up to 64 x 32 bits, least significant limb
// first: enough for any double times 10^9 and for the parser's 400 digits
// shifted left by the bits their quotient needs.
class WideWhole {
public:
    // Limbs are filled from the low 32 bits of value upward. A value of zero leaves size_ at 0,
    // which is the form IsZero tests.
    explicit WideWhole(std::uint64_t value)
    {
        while (value != 0) {
            limb_[size_++] = static_cast<std::uint32_t>(value);
            value >>= 32;
        }
    }

    bool IsZero() const { return size_ == 0; }
    bool IsOdd() const { return size_ > 0 && (limb_[0] & 1) != 0; }
    std::uint64_t Low64() const
    {
        // Reads only the two lowest limbs, so any higher limbs are ignored.
        return (size_ > 0 ? limb_[0] : 0) | (size_ > 1 ? static_cast<std::uint64_t>(limb_[1]) << 32 : 0);
    }
    int Bits() const
    {
        if (size_ == 0) return 0;
        // Returns the position of the highest set bit plus one. A single limb holding 5 gives 3.
        int bits = (size_ - 1) * 32;
        for (std::uint32_t top = limb_[size_ - 1]; top != 0; top >>= 1) ++bits;
        return bits;
    }
    bool Bit(int index) const
    {
        if (index < 0 || index / 32 >= size_) return false;
        return ((limb_[index / 32] >> (index % 32)) & 1) != 0;
    }
    // Whether any bit below index is set.
    bool AnyBitBelow(int index) const
    {
        for (int i = 0; i < size_ && i * 32 < index; ++i) {
            const int bits = index - i * 32;
            // For the limb that straddles index, only the bits below it are masked in. With index
            // 35, limb 0 is tested whole and limb 1 with mask 0b111.
            const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
            if ((limb_[i] & mask) != 0) return true;
        }
        return false;
    }

    // this = this x factor + add
    void MulAdd(std::uint32_t factor, std::uint32_t add)
    {
        std::uint64_t carry = add;
        for (int i = 0; i < size_; ++i) {
            // limb x factor + carry is at most (2^32-1)^2 + 2^32-1, which is below 2^64, so the
            // product cannot overflow and the number grows by one limb at most.
            const std::uint64_t product = static_cast<std::uint64_t>(limb_[i]) * factor + carry;
            limb_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) limb_[size_++] = static_cast<std::uint32_t>(carry);
    }
    // this = this / divisor; returns the remainder.
    std::uint32_t DivSmall(std::uint32_t divisor)
    {
        std::uint64_t remainder = 0;
        // Long division from the top limb down. The remainder stays below divisor, so (remainder
        // << 32) | limb fits in 64 bits.
        for (int i = size_ - 1; i >= 0; --i) {
            const std::uint64_t current = (remainder << 32) | limb_[i];
            limb_[i] = static_cast<std::uint32_t>(current / divisor);
            remainder = current % divisor;
        }
        Trim();
        return static_cast<std::uint32_t>(remainder);
    }
    void ShiftLeft(int bits)
    {
        if (size_ == 0 || bits <= 0) return;
        const int limbs = bits / 32;
        const int rest = bits % 32;
        // The new top limb is zeroed first because the loop ORs into it. Trim drops it again when
        // no bits moved into it.
        limb_[size_ + limbs] = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            if (rest != 0) limb_[i + limbs + 1] |= limb_[i] >> (32 - rest);
            limb_[i + limbs] = limb_[i] << rest;
        }
        for (int i = 0; i < limbs; ++i) limb_[i] = 0;
        size_ += limbs + 1;
        Trim();
    }
    void ShiftRight(int bits)
    {
        const int limbs = bits / 32;
        const int rest = bits % 32;
        // Shifting out every limb leaves zero.
        if (limbs >= size_) {
            size_ = 0;
            return;
        }
        for (int i = 0; i + limbs < size_; ++i) {
            std::uint32_t value = limb_[i + limbs] >> rest;
            if (rest != 0 && i + limbs + 1 < size_) value |= limb_[i + limbs + 1] << (32 - rest);
            limb_[i] = value;
        }
        size_ -= limbs;
        Trim();
    }

private:
    void Trim()
    {
        while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
    }

    // Indexes size_ + limbs must stay below 66 for ShiftLeft and MulAdd to remain inside the
    // array.
    std::uint32_t limb_[66]{};  // one spare for ShiftLeft's top limb
    int size_ = 0;
};

// 10^0 through 10^9 all fit in 32 bits, so each one can serve as a MulAdd factor or a DivSmall
// divisor.
constexpr std::uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};

constexpr int kMaxParsedDigits = 400;

}  // namespace

char* PutFixedExact(char* out, double value, int decimals, int width, char pad)
{
    // signbit also catches -0.0, which prints as "-0.00" the way printf prints it.
    const bool negative = std::signbit(value);
    if (!std::isfinite(value)) {
        // NaN and infinity get blank padding even when pad is '0', and are written as "nan" or
        // "inf".
        out = PadTo(out, negative, 3, width, ' ');
        std::memcpy(out, std::isnan(value) ? "nan" : "inf", 3);
        return out + 3;
    }
    // |value| = mantissa x 2^exponent exactly, with a mantissa of 53 bits.
    int exponent = 0;
    // frexp gives a fraction in [0.5, 1), so 2^53 times it is a whole mantissa with no loss. For
    // 1.5: fraction 0.75, exponent 1, then mantissa 0.75 x 2^53 with exponent -52. For zero the
    // mantissa is 0 and scaled stays zero.
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;

    // The value times 10^decimals, rounded to a whole number, ties to even.
    WideWhole scaled(mantissa);
    // decimals must be 0 to 9, the range of kPowersOfTen.
    scaled.MulAdd(kPowersOfTen[decimals], 0);
    if (exponent >= 0) {
        scaled.ShiftLeft(exponent);
    } else {
        const int dropped = -exponent;
        // half is the first dropped bit and belowHalf is any bit under it. Rounding goes up when
        // the dropped part is above half, or exactly half with an odd kept part. For 0.125 with 2
        // decimals: 100 x 2^52 / 2^55 = 12.5, which rounds to 12 and gives "0.12".
        const bool half = scaled.Bit(dropped - 1);
        const bool belowHalf = scaled.AnyBitBelow(dropped - 1);
        scaled.ShiftRight(dropped);
        if (half && (belowHalf || scaled.IsOdd())) scaled.MulAdd(1, 1);
    }

    char digits[kMaxFixedLength];  // least significant first
    int count = 0;
    // Digits come nine at a time from base-10^9 chunks. The loop runs until there are at least
    // decimals + 1 digits, so 0.05 with 2 decimals keeps its leading "0".
    while (!scaled.IsZero() || count < decimals + 1) {
        std::uint32_t chunk = scaled.DivSmall(kPowersOfTen[9]);
        for (int i = 0; i < 9; ++i, chunk /= 10) digits[count++] = static_cast<char>('0' + chunk % 10);
    }
    while (count > decimals + 1 && digits[count - 1] == '0') --count;
    // The body is the kept digits plus the point when there are decimals.
    out = PadTo(out, negative, count + (decimals > 0 ? 1 : 0), width, pad);
    for (int i = count - 1; i >= decimals; --i) *out++ = digits[i];
    if (decimals > 0) {
        *out++ = '.';
        for (int i = decimals - 1; i >= 0; --i) *out++ = digits[i];
    }
    return out;
}

std::string FixedText(double value, int decimals)
{
    char text[kMaxFixedLength];
    // Width 0 means PadTo writes only the sign.
    return std::string(text, PutFixed(text, value, decimals, 0, ' '));
}

bool ParseFixed(std::string_view text, double& value)
{
    std::size_t i = 0;
    // The sign is recorded before it is skipped. "-0" parses to -0.0.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;

    // The digits as one whole number and how many of them follow the point.
    WideWhole whole(0);
    std::uint64_t small = 0;  // the same while it stays below 2^53
    bool smallExact = true;
    int digitCount = 0;
    int afterPoint = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first point is accepted; a second one fails the digit test. "5." and ".5"
        // parse, but "." alone has no digits and fails.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        // Capping the digits at 400 also bounds how many limbs whole can reach.
        if (++digitCount > kMaxParsedDigits) return false;
        if (point) ++afterPoint;
        const auto digit = static_cast<std::uint32_t>(c - '0');
        whole.MulAdd(10, digit);
        if (smallExact) {
            // small stays below 2^53 before this multiply, so small x 10 + digit cannot overflow
            // 64 bits. Once it reaches 2^53, smallExact stays false.
            small = small * 10 + digit;
            smallExact = small < (std::uint64_t{1} << 53);
        }
    }
    if (digitCount == 0) return false;

    double magnitude = 0;
    static constexpr double kExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (whole.IsZero()) {
        magnitude = 0;
    } else if (smallExact && afterPoint <= 22) {
        // Both exact in a double: the one division rounds correctly.
        magnitude = static_cast<double>(small) / kExactPowers[afterPoint];
    } else {
        // whole x 2^shift / 10^afterPoint, with at least 65 bits before the
        // point, then rounded to the double's bits (fewer below 2^-1022).
        const int shift = std::max(0, 66 + afterPoint * 3322 / 1000 + 1 - whole.Bits());
        // afterPoint x 3322 / 1000 rounds down afterPoint x log2(10), the bit length of
        // 10^afterPoint less one. The shift leaves the quotient with at least 66 bits, enough for
        // 53 mantissa bits plus the rounding bits.
        whole.ShiftLeft(shift);
        bool sticky = false;
        // Divides by 10^afterPoint in steps of at most 10^9, so afterPoint 20 divides by 10^9,
        // 10^9 and 10^2. sticky records any nonzero remainder, which marks the quotient as
        // inexact.
        for (int left = afterPoint; left > 0; left -= 9)
            sticky = whole.DivSmall(kPowersOfTen[std::min(left, 9)]) != 0 || sticky;
        const int bits = whole.Bits();
        const int topExponent = bits - 1 - shift;
        // topExponent is the binary exponent of the value's leading bit. Below -1022 the double is
        // subnormal and keeps only topExponent + 1075 bits: -1023 keeps 52 and -1074 keeps 1. Any
        // lower exponent shifts everything out and leaves zero or the smallest subnormal.
        const int precision = topExponent < -1022 ? topExponent + 1075 : 53;
        const int dropped = bits - precision;
        const bool half = whole.Bit(dropped - 1);
        const bool belowHalf = sticky || whole.AnyBitBelow(dropped - 1);
        whole.ShiftRight(dropped);
        std::uint64_t mantissa = whole.Low64();
        // Ties go to even, as in PutFixedExact. A carry up to 2^53 is still represented exactly by
        // ldexp.
        if (half && (belowHalf || (mantissa & 1) != 0)) ++mantissa;
        magnitude = std::ldexp(static_cast<double>(mantissa), dropped - shift);
        // A value past the largest double fails without touching value.
        if (std::isinf(magnitude)) return false;
    }
    // value is written only here, after all checks have passed.
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace kr29::fixed_text
