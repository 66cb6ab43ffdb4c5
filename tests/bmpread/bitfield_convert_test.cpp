// The bit-field conversion called directly: every form with a loop of its own and the general
// one, through every instruction set's loops the processor runs, at every pixel count around the
// wide loops' steps, against a channel-by-channel oracle, and every value of each channel
// through each vector loop against the scalar one.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "bmpread/bitfield_convert.h"

namespace tavrin::test {
namespace {

struct MaskCase {
    const char* name;
    uint32_t bits;
    bool hasMasks;
    uint32_t red, green, blue;
    BitFieldForm form;  // the loop the masks must get
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

// One channel as the format defines it: the mask's span taken as a number, its top 8 bits kept
// or, when narrower, moved to the top of the byte.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    uint32_t low = 0, high = 31;
    while (!((mask >> low) & 1))
        ++low;
    while (!((mask >> high) & 1))
        --high;
    const uint32_t width = high - low + 1;
    const uint32_t value = (pixel & mask) >> low;
    return static_cast<uint8_t>(width > 8 ? value >> (width - 8) : value << (8 - width));
}

class BitFieldConvertTest : public testing::TestWithParam<MaskCase> {};

// Little-endian pixels of `bits` bits.
void PutPixel(std::vector<uint8_t>* row, uint32_t j, uint32_t bits, uint32_t pixel) {
    for (uint32_t b = 0; b < bits / 8; ++b)
        (*row)[j * (bits / 8) + b] = static_cast<uint8_t>(pixel >> (8 * b));
}

// Each channel's every value (its top 12 bits where it is wider, the bits below them changing
// too), the other bits at random, through every vector loop the processor runs and the scalar
// loop: the same bytes, and the scalar loop's those of the oracle. The rows' widths end in
// every phase of the wide loops' steps.
TEST_P(BitFieldConvertTest, EveryChannelValueMatchesTheScalarLoop) {
    const MaskCase& c = GetParam();
    const uint32_t masks[3] = {c.red, c.green, c.blue};
    const BitFieldLayout layout = MakeBitFieldLayout(c.bits, c.hasMasks, masks);
    const uint32_t used[3] = {layout.red.mask, layout.green.mask, layout.blue.mask};
    const uint32_t pixelBytes = c.bits / 8;
    const uint32_t pixelMask = c.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t x = 7;
    for (uint32_t m = 0; m < 3; ++m) {
        const uint32_t mask = used[m] & pixelMask;
        if (mask == 0) continue;
        const uint32_t low = static_cast<uint32_t>(std::countr_zero(mask));
        const uint32_t span = 32 - static_cast<uint32_t>(std::countl_zero(mask)) - low;
        const uint32_t values = span >= 12 ? 4096u : 1u << span;
        for (uint32_t count : {values, values + 1, values + 7, values + 31, values + 33}) {
            std::vector<uint8_t> source(count * pixelBytes);
            for (uint32_t j = 0; j < count; ++j) {
                x = x * 1664525u + 1013904223u;
                const uint32_t v = span > 12 ? (j % values) << (span - 12) | (x >> 8) % (1u << (span - 12))
                                             : j % values;
                PutPixel(&source, j, c.bits, ((v << low) & mask) | (x & ~mask));
            }
            std::vector<uint8_t> scalar(3 * count);
            ConvertBitFieldPixels(source.data(), scalar.data(), count, layout,
                                  ConvertPath::kPortable);
            for (uint32_t j = 0; j < count; ++j) {
                uint32_t p = 0;
                for (uint32_t b = 0; b < pixelBytes; ++b)
                    p |= static_cast<uint32_t>(source[j * pixelBytes + b]) << (8 * b);
                ASSERT_EQ(scalar[3 * j + 2 - m], Channel(p, used[m]))
                    << "channel " << m << " pixel " << j;
            }
            for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kSsse3, ConvertPath::kAvx2}) {
                if (!ConvertPathRuns(path)) continue;
                std::vector<uint8_t> out(3 * count);
                ConvertBitFieldPixels(source.data(), out.data(), count, layout, path);
                ASSERT_EQ(out, scalar) << "path " << static_cast<int>(path) << " channel " << m
                                       << " count " << count;
            }
        }
    }
}

TEST_P(BitFieldConvertTest, EveryCountMatchesTheOracleAndStaysInside) {
    const MaskCase& c = GetParam();
    uint32_t red = c.red, green = c.green, blue = c.blue;
    if (!c.hasMasks) {
        red = c.bits == 16 ? 0x7C00 : 0x00FF0000;
        green = c.bits == 16 ? 0x03E0 : 0x0000FF00;
        blue = c.bits == 16 ? 0x001F : 0x000000FF;
    }
    const uint32_t masks[3] = {c.red, c.green, c.blue};
    const BitFieldLayout layout = MakeBitFieldLayout(c.bits, c.hasMasks, masks);
    EXPECT_EQ(layout.form, c.form);
    const uint32_t pixelBytes = c.bits / 8;
    uint32_t x = 99;
    for (ConvertPath path :
         {ConvertPath::kPortable, ConvertPath::kSse2, ConvertPath::kSsse3, ConvertPath::kAvx2}) {
        if (!ConvertPathRuns(path)) continue;
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path));
        for (uint32_t count :
             {0u,  1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,  10u, 11u, 12u,  13u,
              14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u,  27u,
              31u, 32u, 33u, 34u, 35u, 36u, 47u, 48u, 49u, 66u, 67u, 68u, 1001u}) {
            // Exactly the pixels, so that the sanitizer build catches a read past them.
            std::vector<uint8_t> source(count * pixelBytes);
            for (auto& b : source) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(x >> 24);
            }
            constexpr uint8_t kGuard = 0xCC;
            std::vector<uint8_t> out(3 * count + 16, kGuard);
            ConvertBitFieldPixels(source.data(), out.data(), count, layout, path);
            for (uint32_t j = 0; j < count; ++j) {
                uint32_t p = source[j * pixelBytes] | source[j * pixelBytes + 1] << 8;
                if (pixelBytes == 4) {
                    p |= static_cast<uint32_t>(source[j * 4 + 2]) << 16 |
                         static_cast<uint32_t>(source[j * 4 + 3]) << 24;
                }
                ASSERT_EQ(out[3 * j], Channel(p, blue)) << "count " << count << " pixel " << j;
                ASSERT_EQ(out[3 * j + 1], Channel(p, green)) << "count " << count << " pixel " << j;
                ASSERT_EQ(out[3 * j + 2], Channel(p, red)) << "count " << count << " pixel " << j;
            }
            for (uint32_t i = 3 * count; i < out.size(); ++i)
                ASSERT_EQ(out[i], kGuard) << "count " << count << " byte " << i;
        }
    }
}

// Masks of every shape the loops are chosen by, at random: spans of 1 to 16 bits anywhere in
// the pixel, sometimes a whole byte, sometimes with holes, sometimes none; every vector loop
// against the scalar one on a row that ends in a partial step.
TEST(BitFieldConvertRandomMasks, EveryPathMatchesTheScalarLoop) {
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    constexpr uint32_t kCount = 75;
    for (uint32_t round = 0; round < 3000; ++round) {
        const uint32_t bits = round % 4 == 0 ? 16 : 32;
        uint32_t masks[3];
        for (uint32_t& mask : masks) {
            const uint32_t kind = next() % 8;
            const uint32_t width = kind == 0 ? 8 : 1 + next() % 16;
            const uint32_t at = kind == 0 ? 8 * (next() % 4) : next() % bits;
            mask = width >= 32 ? ~0u : ((1u << width) - 1) << at;
            if (kind == 1) mask &= next() | next() << 24;  // holes
            if (kind == 2) mask = 0;
        }
        const BitFieldLayout layout = MakeBitFieldLayout(bits, true, masks);
        std::vector<uint8_t> source(kCount * bits / 8);
        for (auto& b : source)
            b = static_cast<uint8_t>(next());
        std::vector<uint8_t> scalar(3 * kCount);
        ConvertBitFieldPixels(source.data(), scalar.data(), kCount, layout, ConvertPath::kPortable);
        for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kSsse3, ConvertPath::kAvx2}) {
            if (!ConvertPathRuns(path)) continue;
            std::vector<uint8_t> out(3 * kCount);
            ConvertBitFieldPixels(source.data(), out.data(), kCount, layout, path);
            ASSERT_EQ(out, scalar) << "path " << static_cast<int>(path) << " bits " << bits
                                   << " masks " << std::hex << masks[0] << " " << masks[1] << " "
                                   << masks[2] << " form " << static_cast<int>(layout.form);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, BitFieldConvertTest,
    testing::Values(
        MaskCase{"Default16", 16, false, 0, 0, 0, BitFieldForm::kFive55},
        MaskCase{"Masks555", 16, true, 0x7C00, 0x03E0, 0x001F, BitFieldForm::kFive55},
        MaskCase{"Masks565", 16, true, 0xF800, 0x07E0, 0x001F, BitFieldForm::kFive65},
        MaskCase{"Masks444", 16, true, 0x0F00, 0x00F0, 0x000F, BitFieldForm::kGeneral},
        MaskCase{"Masks655", 16, true, 0xFC00, 0x03E0, 0x001F, BitFieldForm::kGeneral},
        MaskCase{"Masks332", 16, true, 0x00E0, 0x001C, 0x0003, BitFieldForm::kGeneral},
        MaskCase{"Masks1555Alpha", 16, true, 0x7C00, 0x03E0, 0x001F, BitFieldForm::kFive55},
        MaskCase{"Ten16", 16, true, 0xFFC0, 0x003F, 0, BitFieldForm::kGeneral},
        MaskCase{"Masks565Swapped", 16, true, 0x001F, 0x07E0, 0xF800, BitFieldForm::kGeneral},
        MaskCase{"Wide16", 16, true, 0xFFFF, 0x0F0F, 0, BitFieldForm::kGeneral},
        MaskCase{"OneBit16", 16, true, 0x8000, 0x0001, 0x0100, BitFieldForm::kGeneral},
        MaskCase{"PastSixteenBits16", 16, true, 0x1FFFF, 0xF0000, 0x00F0, BitFieldForm::kGeneral},
        MaskCase{"Default32", 32, false, 0, 0, 0, BitFieldForm::kByteFields},
        MaskCase{"Standard32", 32, true, 0x00FF0000, 0x0000FF00, 0x000000FF,
                 BitFieldForm::kByteFields},
        MaskCase{"Rgba32", 32, true, 0xFF000000, 0x00FF0000, 0x0000FF00, BitFieldForm::kByteFields},
        MaskCase{"SameByteTwice", 32, true, 0x000000FF, 0x000000FF, 0xFF000000,
                 BitFieldForm::kByteFields},
        MaskCase{"Bits101010", 32, true, 0x3FF00000, 0x000FFC00, 0x000003FF,
                 BitFieldForm::kPlaced},
        // Alpha in the top two bits, red in the low ten.
        MaskCase{"Bits2101010Abgr", 32, true, 0x000003FF, 0x000FFC00, 0x3FF00000,
                 BitFieldForm::kPlaced},
        MaskCase{"Bits1010102", 32, true, 0xFFC00000, 0x003FF000, 0x00000FFC,
                 BitFieldForm::kPlaced},
        MaskCase{"Bits111110", 32, true, 0xFFE00000, 0x001FFC00, 0x000003FF,
                 BitFieldForm::kPlaced},
        MaskCase{"Bits101111", 32, true, 0xFFC00000, 0x003FF800, 0x000007FF,
                 BitFieldForm::kPlaced},
        // Blue and red stay at bytes 0 and 3, green alone is shifted.
        MaskCase{"Bits121208", 32, true, 0xFFF00000, 0x000FFF00, 0x000000FF,
                 BitFieldForm::kPlaced},
        MaskCase{"Bits888Unaligned", 32, true, 0x7F800000, 0x007F8000, 0x00007F80,
                 BitFieldForm::kPlaced},
        MaskCase{"Bits81284", 32, true, 0xFF000000, 0x00FFF000, 0x00000FF0,
                 BitFieldForm::kPlaced},
        // Blue stays at byte 2, which the one-bit green would take in the multiply.
        MaskCase{"Bits718", 32, true, 0xFE000000, 0x01000000, 0x00FF0000, BitFieldForm::kPlaced},
        // Blue multiplied, red stays at byte 1 and green is shifted to byte 3.
        MaskCase{"Bits565In32", 32, true, 0x0000F800, 0x000007E0, 0x0000001F,
                 BitFieldForm::kPlaced},
        // All three in the high half, none at a whole byte: one shift each.
        MaskCase{"Bits555High32", 32, true, 0x7C000000, 0x03E00000, 0x001F0000,
                 BitFieldForm::kGeneral},
        MaskCase{"ZeroGreen32", 32, true, 0x00FF0000, 0, 0x000000FF, BitFieldForm::kPlaced},
        MaskCase{"Whole32", 32, true, 0xFFFFFFFF, 0x0000FFFF, 0x00000001, BitFieldForm::kPlaced},
        MaskCase{"HoleyMask32", 32, true, 0x80000001, 0x00F00F00, 0x000000F0,
                 BitFieldForm::kPlaced},
        MaskCase{"AllZero32", 32, true, 0, 0, 0, BitFieldForm::kPlaced}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::test
