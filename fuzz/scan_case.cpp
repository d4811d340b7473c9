/*
 * Maps input bytes of any length, even none, to one complete scan case; no input is rejected.
 * Selector bytes are split into ranges, most of them leading to ordinary values and the rest to
 * extremes. The order of decoding matters: the sides come before the bounds and the pixels, the
 * period before the slope, and the flags before the threshold and the region. PeriodFailureText
 * takes no part in decoding but predicts the message for a period, so it must keep to the
 * library's order of checks.
 */
#include "scan_case.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace extraseg::fuzz {

namespace {

// A view that owns nothing; the input must outlive it.
class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t at(std::size_t i) const { return i < size_ ? data_[i] : 0; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

template <typename T, std::size_t N>
T Pick(const T (&values)[N], unsigned index) {
    return values[index % N];
}

// Most inputs get periods up to 16, whose trees build in microseconds;
// fewer get 17 .. 64, a few the whole accepted range (seconds and 1.7 GB
// at 252), and some lie outside it. The values outside never ask the allocator for more
// than a few hundred megabytes before they are refused.
int DecodePeriod(std::uint8_t selector, std::uint8_t operand) {
    static const int kOutside[] = {1, 0, -1, -2, -7, 253, 254, 300, 999, INT_MAX, INT_MIN, -100000};
    // Gives 2 to 16: selector 223 leaves remainder 13 and yields period 15.
    if (selector < 224) return 2 + selector % 15;
    if (selector < 240) return 17 + operand % 16;
    if (selector < 248) return 33 + operand % 32;
    if (selector < 254) return Pick(kOutside, operand);
    // The 251 remainders cover exactly the accepted periods 2 to 252.
    return 2 + operand % 251;
}

float DecodeMinSlope(std::uint8_t selector, const Bytes &bytes, int period) {
    if (selector >= 128) {
        // Shifts make the result independent of the machine's byte order: bytes 00 00 80 3F always
        // form 0x3F800000, which is 1.0f. Any bit pattern may occur, NaN and infinities included.
        const std::uint32_t bits = static_cast<std::uint32_t>(bytes.at(5)) | static_cast<std::uint32_t>(bytes.at(6)) << 8 |
                                   static_cast<std::uint32_t>(bytes.at(7)) << 16 |
                                   static_cast<std::uint32_t>(bytes.at(8)) << 24;
        float value;
        // Copying the bits avoids the undefined behaviour of reading an integer through a float
        // pointer.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const float p = static_cast<float>(period);
    // Not static, unlike the other tables, because some entries depend on the period of this case.
    const float kSlopes[] = {0.0f,      -0.0f,     -1.0f,    0.25f,    0.5f,
                             1.0f,      1.5f,      2.0f,     3.0f,     p - 1.0f,
                             p - 0.5f,  p,         1e-30f,   1.4e-45f, -1.4e-45f,
                             FLT_MAX,   -FLT_MAX,  1.0f / 3, 2.0f / 3, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    return Pick(kSlopes, selector);
}

int DecodeMinLength(std::uint8_t selector) {
    // The byte is read as signed, so 200 becomes -56; the two ends of the range are then stretched
    // to the ends of int.
    const int value = static_cast<std::int8_t>(selector);
    if (value == -128) return INT_MIN;
    if (value == 127) return INT_MAX;
    return value;
}

int DecodeThreshold(std::uint8_t selector, bool wide) {
    static const int kWide[] = {256, 300, 511, 542, -1, -255, -256, INT_MIN, INT_MAX, 1000};
    return wide ? Pick(kWide, selector) : selector;
}

int DecodeStep(std::uint8_t selector) {
    static const int kOther[] = {0, -1, -2, INT_MIN, INT_MAX, INT_MAX - 1, 7, 50, 63, 64};
    return selector < 224 ? 1 + selector % 6 : Pick(kOther, selector);
}

// A bound of the region: mostly inside 0 .. size, sometimes just outside it
// or at the ends of int.
int DecodeBound(std::uint8_t selector, int size) {
    // The modulus is size + 1 so that `size` itself, the exclusive upper bound of a full region,
    // can occur: for size 64, selector 64 gives 64 and 65 gives 0.
    if (selector < 232) return selector % (size + 1);
    // Selectors 232 to 255 are 24 values for 24 entries, so each entry is reached by exactly one;
    // adding or removing entries breaks this. The sides are at most 64, so the products cannot
    // overflow.
    const int kOther[] = {-1, size + 1, INT_MIN, INT_MAX, -size, 2 * size, INT_MAX - 1, INT_MIN + 1,
                          size + 2, -2, 1, size - 1, 0, size, 3, size - 3, INT_MAX / 2, -(INT_MAX / 2),
                          65536, -65536, size * 1000, 2, size - 2, 4};
    return Pick(kOther, selector);
}

}  // namespace

ScanCase DecodeScanCase(const std::uint8_t *data, std::size_t size) {
    const Bytes bytes(data, size);
    ScanCase c;
    c.width = 1 + bytes.at(0) % kLargestSide;
    c.height = 1 + bytes.at(1) % kLargestSide;
    c.period = DecodePeriod(bytes.at(2), bytes.at(3));
    c.minSlope = DecodeMinSlope(bytes.at(4), bytes, c.period);
    c.minLength = DecodeMinLength(bytes.at(9));
    // Read ahead of byte 10, because kWideThreshold decides how that byte is understood.
    c.flags = bytes.at(11);
    c.threshold = DecodeThreshold(bytes.at(10), c.has(kWideThreshold));
    c.step = DecodeStep(bytes.at(12));
    if (c.has(kExplicitRegion)) {
        c.xMin = DecodeBound(bytes.at(13), c.width);
        c.xMax = DecodeBound(bytes.at(14), c.width);
        c.yMin = DecodeBound(bytes.at(15), c.height);
        c.yMax = DecodeBound(bytes.at(16), c.height);
    } else {
        // The lower bounds keep their default of 0, which makes the region the whole image.
        c.xMax = c.width;
        c.yMax = c.height;
    }
    c.pixels.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 0);
    // Without pixel bytes the image stays black, and the modulo below never divides by zero.
    if (size > kHeaderBytes) {
        const std::size_t available = size - kHeaderBytes;
        // With 10 pixel bytes, pixel 23 takes the one at offset 17 + 3.
        for (std::size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = data[kHeaderBytes + i % available];
    }
    return c;
}

std::string PeriodFailureText(int period) {
    if (period >= 2 && period <= 252) return "";
    // The period list is sized before the period is checked: P^2/3 + 5 slots
    // of P + 1 bytes. A size that cannot be formed fails as memory.
    const double p = static_cast<float>(period);
    const double slots = p * p * static_cast<double>(0.33333334f) + static_cast<double>(5.0f);
    // Below -1 the slot length P + 1 is negative; at -1 it is 0, so that period still reaches the
    // "lower than 2" text. The limit of 2^31 slots is passed at periods a little above 80000, so
    // 999 gets the "higher than 252" text and INT_MAX the memory one.
    if (period < -1 || slots >= 2147483648.0) return "InitChainCodeTree: Not enough memory.\n";
    char text[96];
    std::snprintf(text, sizeof text,
                  period > 252 ? "CreateChainCodePeriods: Chain-code periode %d higher than 252.\n"
                               : "CreateChainCodePeriods: Chain-code periode %d lower than 2.\n",
                  period);
    return text;
}

}  // namespace extraseg::fuzz
