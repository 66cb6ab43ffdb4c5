// The RLE row encoders, byte for byte, on the worked rows of the format and on long rows, and
// against the first scalar encoders (fuzz/reference.h) on rows built to reach every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_encode.h"
#include "fuzz/reference.h"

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

// Rows of runs of every length around the window and cap bounds, each followed by a span of
// distinct units of every length around them, so that each code of the fast path and of the
// searches meets each neighbour; then few-valued noise, and noise broken by long runs, of widths
// up to past the stretch the masks are built for.
std::vector<Bytes> CompareRows(int bits) {
    const std::vector<int> lengths = {1,  2,  3,  4,  5,  6,  7,  8,  9,  15,  16,  17,  23,
                                      24, 25, 31, 32, 33, 55, 56, 57, 58, 63,  64,  65,  66,
                                      126, 127, 128, 129, 253, 254, 255, 256, 257, 510, 511};
    std::vector<Bytes> rows;
    uint32_t x = 5;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 24;
    };
    for (int run : lengths) {
        Bytes row;
        uint8_t value = 0;
        for (int span : lengths) {
            Bytes equal = Repeat(run, static_cast<uint8_t>(200 + value % 50));
            row.insert(row.end(), equal.begin(), equal.end());
            Bytes distinct = Distinct(span, value);
            row.insert(row.end(), distinct.begin(), distinct.end());
            ++value;
        }
        rows.push_back(row);
    }
    for (uint32_t values : {2u, 3u, 4u, 256u}) {
        for (int width : {1, 2, 3, 4, 5, 7, 8, 33, 64, 65, 129, 300, 2047, 2048, 2049, 2400, 4000,
                          4095, 4096, 4097, 4400, 4401, 4417, 5000, 9001}) {
            Bytes row(static_cast<std::size_t>(width));
            for (auto& unit : row)
                unit = static_cast<uint8_t>(next() % values);
            rows.push_back(row);
            // Long runs dropped in at random places.
            for (int i = 0; i + 1 < width; i += 1 + static_cast<int>(next() % 400)) {
                const int length = std::min(width - i, 1 + static_cast<int>(next() % 300));
                std::fill(row.begin() + i, row.begin() + i + length, static_cast<uint8_t>(next()));
            }
            rows.push_back(row);
        }
    }
    if (bits == 4) {
        // The same units as bytes of two pixels; a width from each row's bytes below.
        for (Bytes& row : rows) {
            for (auto& unit : row)
                unit = static_cast<uint8_t>(unit * 17);
        }
    }
    return rows;
}

class EncodeCompareTest : public ::testing::TestWithParam<int> {};

TEST_P(EncodeCompareTest, RowsAsTheReferenceWritesThem) {
    const int bits = GetParam();
    for (const Bytes& units : CompareRows(bits)) {
        // RLE-4: every width the bytes hold, odd and even, at the row's end.
        const auto size = static_cast<int32_t>(units.size());
        for (int32_t width : bits == 8 ? std::vector<int32_t>{size}
                                       : std::vector<int32_t>{2 * size - 1, 2 * size}) {
            auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(
                static_cast<uint32_t>(width), static_cast<uint32_t>(bits)));
            Bytes row(units);
            row.resize(rowBytes, 0xEE);
            Bytes out(RleWorkRowBytes(rowBytes), 0xCC);
            Bytes expected(out.size());
            int32_t written = bits == 8 ? EncodeRle8Row(row.data(), out.data(), width)
                                        : EncodeRle4Row(row.data(), out.data(), width);
            int32_t wanted = bits == 8 ? reference::EncodeRle8Row(row.data(), expected.data(), width)
                                       : reference::EncodeRle4Row(row.data(), expected.data(), width);
            ASSERT_EQ(written, wanted) << "width " << width;
            ASSERT_EQ(Hex(Bytes(out.begin(), out.begin() + written)),
                      Hex(Bytes(expected.begin(), expected.begin() + wanted)))
                << "width " << width;
        }
    }
}

// Several rows at once: each row's codes as the reference makes them, one after another, for
// every count of rows up to past two groups of lanes.
TEST_P(EncodeCompareTest, BandsAsTheReferenceWritesTheirRows) {
    const int bits = GetParam();
    const std::vector<Bytes> rows = CompareRows(bits);
    for (int32_t width : {7, 64, 300, 2049, 4000}) {
        const int32_t units = bits == 8 ? width : (width + 1) / 2;
        const auto rowBytes = static_cast<uint32_t>(
            bmp::PaddedRowBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(bits)));
        for (int32_t count = 1; count <= 13; ++count) {
            // Rows of the table cut or padded to the width, a different mix for each count.
            Bytes band(static_cast<std::size_t>(rowBytes) * count, 0xEE);
            for (int32_t i = 0; i < count; ++i) {
                const Bytes& from = rows[static_cast<std::size_t>(i * 7 + count) % rows.size()];
                for (int32_t u = 0; u < units; ++u) {
                    band[static_cast<std::size_t>(i) * rowBytes + u] =
                        from[static_cast<std::size_t>(u) % from.size()];
                }
            }
            Bytes expected;
            Bytes one(RleWorkRowBytes(rowBytes));
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t* row = band.data() + static_cast<std::size_t>(i) * rowBytes;
                int32_t n = bits == 8 ? reference::EncodeRle8Row(row, one.data(), width)
                                      : reference::EncodeRle4Row(row, one.data(), width);
                expected.insert(expected.end(), one.begin(), one.begin() + n);
            }
            // Exactly the work rows: the sanitizer sees a write past them.
            Bytes out(static_cast<std::size_t>(RleWorkRowBytes(rowBytes)) * count);
            int32_t written = bits == 8 ? EncodeRle8Rows(band.data(), rowBytes, count, width, out.data())
                                        : EncodeRle4Rows(band.data(), rowBytes, count, width, out.data());
            ASSERT_EQ(static_cast<std::size_t>(written), expected.size())
                << "width " << width << " count " << count;
            out.resize(static_cast<std::size_t>(written));
            ASSERT_EQ(Hex(out), Hex(expected)) << "width " << width << " count " << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, EncodeCompareTest, ::testing::Values(8, 4),
                         [](const auto& info) { return "Rle" + std::to_string(info.param); });

}  // namespace
}  // namespace tavrin::test
