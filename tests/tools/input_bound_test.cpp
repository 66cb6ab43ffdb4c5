// The bound of a BMP file on standard input: headers, palette and rows as the header gives them,
// the worst case of RLE codes, the pixel limit, and heads that are not of the format.
#include "tools/files/input_bound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::tools {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A file header and a Windows information header of `infoSize` bytes (the fields of 40 bytes,
// zeros after them), or OS/2 1.x when it is 12.
std::vector<uint8_t> Head(uint32_t infoSize, int32_t width, int32_t height, uint16_t bits,
                          uint32_t compression = 0, uint32_t colorsUsed = 0,
                          uint32_t dataOffset = 0) {
    std::vector<uint8_t> out = {'B', 'M'};
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, dataOffset);
    Put32(out, infoSize);
    if (infoSize == 12) {
        Put16(out, static_cast<uint32_t>(width));
        Put16(out, static_cast<uint32_t>(height));
        Put16(out, 1);
        Put16(out, bits);
        return out;
    }
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, compression);
    for (int i = 0; i < 3; ++i)  // image size, pixels per metre
        Put32(out, 0);
    Put32(out, colorsUsed);
    Put32(out, 0);
    out.resize(14 + infoSize, 0);
    return out;
}

std::vector<uint8_t> WithInfoSize(std::vector<uint8_t> head, uint8_t size) {
    head[14] = size;
    return head;
}

struct BoundCase {
    const char* name;
    std::vector<uint8_t> head;
    uint64_t maxPixels;
    uint64_t bytes;
    bool overLimit;
};

class BmpInputBoundTest : public testing::TestWithParam<BoundCase> {};

TEST_P(BmpInputBoundTest, Bytes) {
    const BoundCase& c = GetParam();
    InputBoundAnswer answer;
    ASSERT_TRUE(InputBound(c.head.data(), c.head.size(), c.maxPixels, &answer));
    EXPECT_EQ(answer.bytes, c.bytes);
    EXPECT_EQ(answer.overLimit, c.overLimit);
}

constexpr uint64_t kLimit = 178956970;

INSTANTIATE_TEST_SUITE_P(
    Headers, BmpInputBoundTest,
    testing::Values(
        // The files that the module writes: the sizes they have.
        BoundCase{"Windows8Bit5x2", Head(40, 5, 2, 8, 0, 0, 1078), kLimit, 1094, false},
        BoundCase{"Os2OneBit10x3", Head(12, 10, 3, 1, 0, 0, 32), kLimit, 44, false},
        BoundCase{"ColoursUsed252", Head(40, 127, 64, 8, 0, 252, 1062), kLimit, 9254, false},
        BoundCase{"TopDown24Bit", Head(40, 5, -3, 24, 0, 0, 54), kLimit, 54 + 3 * 16, false},
        // The rows start at the pixel-data offset when it lies past the palette.
        BoundCase{"OffsetPastPalette", Head(40, 4, 4, 24, 0, 0, 5000), kLimit, 5000 + 48, false},
        BoundCase{"BitFieldMasks", Head(40, 5, 2, 16, 3, 0, 0), kLimit, 14 + 40 + 12 + 24, false},
        BoundCase{"Header124", Head(124, 5, 2, 32, 3, 0, 0), kLimit, 14 + 124 + 40, false},
        // RLE: two bytes a byte of row at 8 bits, four at 4 bits, and 4 more a row.
        BoundCase{"Rle8", Head(40, 1000, 1000, 8, 1), kLimit, 1078 + 1000 * 2004 + 2, false},
        BoundCase{"Rle4", Head(40, 9, 2, 4, 2), kLimit, 118 + 2 * (4 * 8 + 4) + 2, false},
        // Over the limit: the header alone, and it says so; no limit: the header's word.
        BoundCase{"OverTheLimit", Head(40, 65532, 65535, 1), kLimit, 62, true},
        BoundCase{"NoLimit", Head(40, 65536, 65535, 1, 0, 0, 62), 0, 62 + uint64_t{8192} * 65535,
                  false},
        BoundCase{"Saturates", Head(40, 0x7FFFFFFF, 0x7FFFFFFF, 32768), 0, UINT64_MAX, false},
        // A header cut short or of no known size: the bytes there are.
        BoundCase{"CutShort", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, kLimit, 10,
                  false},
        BoundCase{"HeaderSize200", WithInfoSize(Head(40, 5, 2, 8), 200), kLimit, 54, false}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST(InputBoundTest, OtherFormatsAreNotBmp) {
    const std::vector<std::vector<uint8_t>> heads = {
        {}, {'B'}, {'M', 'B', 0, 0}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, {0, 0, 0, 0}};
    for (const auto& head : heads) {
        InputBoundAnswer answer;
        EXPECT_FALSE(InputBound(head.data(), head.size(), kLimit, &answer));
    }
}

}  // namespace
}  // namespace tavrin::tools
