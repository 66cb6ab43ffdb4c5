// The RLE row encoders, byte for byte, on the worked rows of the format and on long rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_encode.h"

namespace tavrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct EncodeCase {
    const char* name;
    int bits;  // 8: EncodeRle8Row, 4: EncodeRle4Row
    int32_t width;
    Bytes row;    // the row's pixel bytes, without padding
    Bytes codes;  // what the encoder must write
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes Repeat(int count, uint8_t value) {
    return Bytes(static_cast<std::size_t>(count), value);
}
// `count` bytes in which no two neighbours are equal.
Bytes Distinct(int count, int from = 0) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>((from + i) % 251));
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        out += cell;
    }
    return out;
}

std::vector<EncodeCase> Cases() {
    return {
        {"R8_FourEqual", 8, 4, {5, 5, 5, 5}, {0x04, 0x05, 0x00, 0x00}},
        {"R8_SevenEqual", 8, 7, {1, 1, 1, 1, 1, 1, 1}, {0x07, 0x01, 0x00, 0x00}},
        {"R8_Two", 8, 2, {1, 2}, {0x01, 0x01, 0x01, 0x02, 0x00, 0x00}},
        {"R8_ThreeDistinct", 8, 3, {1, 2, 3}, {0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00, 0x00}},
        {"R8_FourDistinct", 8, 4, {1, 2, 3, 4}, {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}},
        {"R8_FiveDistinct",
         8,
         5,
         {1, 2, 3, 4, 5},
         {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x01, 0x05, 0x00, 0x00}},
        {"R8_EightDistinct",
         8,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00}},
        {"R8_AbsoluteStopsBeforeThreeEqual",
         8,
         9,
         {1, 2, 3, 4, 5, 5, 5, 9, 9},
         {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x03, 0x05, 0x02, 0x09, 0x00, 0x00}},
        {"R8_OddAbsoluteRaised",
         8,
         8,
         {1, 2, 3, 4, 5, 6, 6, 6},
         {0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x02, 0x06, 0x00, 0x00}},
        {"R8_AbsoluteRunThenRun",
         8,
         11,
         {1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 8},
         {0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x04, 0x07, 0x01, 0x08, 0x00, 0x00}},
        {"R8_LeadingPairInAbsolute",
         8,
         7,
         {7, 7, 1, 2, 3, 4, 5},
         {0x00, 0x06, 0x07, 0x07, 0x01, 0x02, 0x03, 0x04, 0x01, 0x05, 0x00, 0x00}},
        {"R8_PairsInAbsolute",
         8,
         8,
         {1, 1, 2, 2, 3, 3, 4, 4},
         {0x00, 0x08, 0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04, 0x00, 0x00}},
        {"R8_ThreeEqualAmongFirstFive",
         8,
         8,
         {1, 2, 2, 2, 3, 4, 5, 6},
         {0x00, 0x08, 0x01, 0x02, 0x02, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00}},
        {"R8_300Equal", 8, 300, Repeat(300, 9), {0xFF, 0x09, 0x2D, 0x09, 0x00, 0x00}},
        {"R8_300Distinct", 8, 300, Distinct(300),
         Cat({{0x00, 0xFE}, Distinct(254), {0x00, 0x2E}, Distinct(46, 254), {0x00, 0x00}})},
        {"R8_WidthZero", 8, 0, {}, {0x00, 0x00}},

        {"R4_Width8Equal", 4, 8, {0x11, 0x11, 0x11, 0x11}, {0x08, 0x11, 0x00, 0x00}},
        {"R4_Width16Pairs", 4, 16, Repeat(8, 0x12), {0x10, 0x12, 0x00, 0x00}},
        {"R4_Width12Distinct",
         4,
         12,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},
         {0x00, 0x0C, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0x00, 0x00}},
        {"R4_Width9",
         4,
         9,
         {0x11, 0x22, 0x33, 0x44, 0x50},
         {0x00, 0x08, 0x11, 0x22, 0x33, 0x44, 0x01, 0x50, 0x00, 0x00}},
        {"R4_Width7", 4, 7, {0x11, 0x11, 0x11, 0x10}, {0x06, 0x11, 0x01, 0x10, 0x00, 0x00}},
        {"R4_Width5", 4, 5, {0x12, 0x34, 0x50}, {0x02, 0x12, 0x02, 0x34, 0x01, 0x50, 0x00, 0x00}},
        {"R4_Width1", 4, 1, {0x70}, {0x01, 0x70, 0x00, 0x00}},
        {"R4_Width600Equal",
         4,
         600,
         Repeat(300, 0x33),
         {0xFE, 0x33, 0xFE, 0x33, 0x5C, 0x33, 0x00, 0x00}},
        {"R4_Width256Equal", 4, 256, Repeat(128, 0x11), {0xFE, 0x11, 0x02, 0x11, 0x00, 0x00}},
        {"R4_Width520Distinct", 4, 520, Distinct(260),
         Cat({{0x00, 0xFC},
              Distinct(126),
              {0x00, 0xFC},
              Distinct(126, 126),
              {0x00, 0x10},
              Distinct(8, 252),
              {0x00, 0x00}})},
        {"R4_WidthZero", 4, 0, {}, {0x00, 0x00}},
    };
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheCodes) {
    const EncodeCase& c = GetParam();
    // The row as a band holds it, padded to whole words, and exactly the work row behind it, so
    // that the sanitizer sees any access beyond either.
    auto rowBytes = static_cast<uint32_t>(
        bmp::PaddedRowBytes(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.bits)));
    Bytes row(c.row);
    row.resize(rowBytes, 0xEE);
    Bytes out(RleWorkRowBytes(rowBytes), 0xCC);
    int32_t written = c.bits == 8 ? EncodeRle8Row(row.data(), out.data(), c.width)
                                  : EncodeRle4Row(row.data(), out.data(), c.width);
    ASSERT_GE(written, 0);
    ASSERT_LE(static_cast<uint32_t>(written), out.size());
    out.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(Hex(out), Hex(c.codes));
}

INSTANTIATE_TEST_SUITE_P(Rows, EncodeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The work row bound holds for the worst rows: no two equal neighbours, or a pattern that makes
// every absolute run as short as it can be.
TEST(EncodeBoundTest, WorstRowsFitTheWorkRow) {
    for (int32_t width : {1, 2, 3, 4, 5, 6, 7, 9, 31, 255, 256, 257, 1021}) {
        for (int bits : {4, 8}) {
            auto rowBytes = static_cast<uint32_t>(
                bmp::PaddedRowBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(bits)));
            for (int pattern = 0; pattern < 2; ++pattern) {
                Bytes row(rowBytes);
                for (uint32_t i = 0; i < rowBytes; ++i) {
                    // 1 2 3 4 5 5 5 ...: absolute runs of four cut by runs of three.
                    row[i] = pattern == 0 ? static_cast<uint8_t>(i % 251)
                                          : static_cast<uint8_t>(i % 7 < 4 ? i % 7 : 9);
                }
                uint32_t units =
                    bits == 8 ? static_cast<uint32_t>(width) : static_cast<uint32_t>(width / 2);
                uint32_t bound = units * 3 / 2 + 4 + (bits == 4 && width % 2 != 0 ? 2 : 0);
                Bytes out(RleWorkRowBytes(rowBytes));
                int32_t written = bits == 8 ? EncodeRle8Row(row.data(), out.data(), width)
                                            : EncodeRle4Row(row.data(), out.data(), width);
                EXPECT_LE(static_cast<uint32_t>(written), bound)
                    << "width " << width << " bits " << bits << " pattern " << pattern;
            }
        }
    }
}

}  // namespace
}  // namespace tavrin::test
