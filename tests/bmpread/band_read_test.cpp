// RDReadBand for stored, converted and top-down rows, through the loaded module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/exports.h"
#include "tests/bmpread/read_pass.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/memory_stream.h"

namespace tavrin::test {
namespace {

// Rows of `bytes` distinct bytes each, top row first.
std::vector<std::vector<uint8_t>> PatternRows(uint32_t rows, uint32_t bytes, uint32_t seed = 1) {
    // The seed fixes the whole sequence, so a failing run can be repeated. Unsigned arithmetic
    // wraps without undefined behaviour, and bits 16 to 23 are taken because the low bits of such
    // a generator repeat after short periods.
    std::vector<std::vector<uint8_t>> out(rows, std::vector<uint8_t>(bytes));
    uint32_t x = seed;
    for (auto& row : out) {
        for (auto& b : row) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
    }
    return out;
}

// A negative height asks for a top-down file, and compression 3 is the bit-fields form. When os2
// is set the compression value is not passed on, since the OS/2 builder takes no such argument.
struct StoredCase {
    const char* name;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    bool os2;
    BandOrder order;
};

class StoredRowsTest : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredRowsTest, DeliverTheStoredBytesRightWayUp) {
    const StoredCase& c = GetParam();
    const uint32_t rows = static_cast<uint32_t>(c.height < 0 ? -c.height : c.height);
    // Stored rows are padded to four bytes: 37 one-bit pixels need 5 bytes and take 8, while 5
    // pixels of 24 bits need 15 and take 16.
    const uint32_t rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(c.width, c.bitCount));
    auto picture = PatternRows(rows, rowBytes);  // padding bytes included: delivered as stored
    auto builder = c.os2 ? BmpBuilder::Os2(static_cast<uint16_t>(c.width),
                                           static_cast<uint16_t>(c.height), c.bitCount)
                         : BmpBuilder::Windows(c.width, c.height, c.bitCount, c.compression);
    // Up to 8 bits the pixels are palette indexes, so the file needs a full table of 2, 16 or 256
    // colours before its pixels. At 24 bits there is none.
    if (c.bitCount <= 8) builder.DistinctPalette(1u << c.bitCount);
    // The picture is kept top row first; StoredRows puts it into file order, and its last argument
    // tells whether the file is top-down. The comparison below can then use picture row numbers
    // for both layouts.
    builder.Pixels(StoredRows(picture, rowBytes, c.height < 0));
    PassResult r = ReadBytes(builder.Build(), c.order);
    ASSERT_EQ(r.headerStatus, CONV_OK);
    ASSERT_EQ(r.bandStatus, CONV_OK) << "band at row " << r.failedRow;
    // This has to be an assertion that stops the test, because the comparisons below read rowBytes
    // bytes from each delivered row.
    ASSERT_EQ(r.desc.rowBytes, rowBytes);
    for (uint32_t y = 0; y < rows; ++y) {
        EXPECT_EQ(std::memcmp(r.Row(y), picture[y].data(), rowBytes), 0) << "row " << y;
    }
}

// With 10 rows to a band, 47 rows make four full bands and a last one of 7, so the big cases also
// cover a short final band. Both band orders are run on bottom-up and top-down files.
INSTANTIATE_TEST_SUITE_P(
    Files, StoredRowsTest,
    testing::Values(StoredCase{"OneBit", 37, 5, 1, 0, false, BandOrder::FileOrder},
                    StoredCase{"FourBit", 9, 7, 4, 0, false, BandOrder::FileOrder},
                    StoredCase{"EightBit", 5, 2, 8, 0, false, BandOrder::FileOrder},
                    StoredCase{"TwentyFour", 5, 3, 24, 0, false, BandOrder::FileOrder},
                    // Many bands: 24-bit rows of 3000 bytes give bands of 10 rows.
                    StoredCase{"ManyBands", 1000, 47, 24, 0, false, BandOrder::FileOrder},
                    StoredCase{"ManyBandsTopFirst", 1000, 47, 24, 0, false, BandOrder::TopFirst},
                    StoredCase{"BitFieldsEightBit", 6, 4, 8, 3, false, BandOrder::FileOrder},
                    StoredCase{"BitFieldsTwentyFour", 6, 4, 24, 3, false, BandOrder::FileOrder},
                    StoredCase{"Os2OneBit", 10, 3, 1, 0, true, BandOrder::FileOrder},
                    StoredCase{"TopDown", 1000, -47, 24, 0, false, BandOrder::FileOrder},
                    StoredCase{"TopDownTopFirst", 1000, -47, 24, 0, false, BandOrder::TopFirst},
                    StoredCase{"TopDownBitFields", 7, -5, 8, 3, false, BandOrder::FileOrder}),
    [](const testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

// One band of a set-up pass, by hand.
struct Pass {
    // The descriptor points at this object's own stream and palette, so a Pass must stay where it
    // was built and not be copied or moved. The header status is kept for the test to check, since
    // a fatal assertion cannot be used in a constructor.
    explicit Pass(std::vector<uint8_t> file) : stream(std::move(file)) {
        desc.stream = &stream;
        desc.palette = palette.data();
        status = Read().readHeader(&desc, 0, 0);
    }
    // The destructor body runs before the members are destroyed, so the stream and the palette
    // still exist during cleanUp. It runs after a failed readHeader too.
    ~Pass() { Read().cleanUp(&desc); }
    // Rows are numbered from 0 at the top, and a band starts at its lowest row and extends
    // upwards: first 2 with 2 rows means picture rows 2 and 1. The buffer receives the lowest row
    // first, whichever way the file is stored.
    int32_t Band(uint32_t first, uint32_t rows, uint8_t* buffer) {
        desc.bandFirstRow = first;
        desc.bandRows = rows;
        return Read().readBand(&desc, buffer);
    }
    MemoryStream stream;
    std::array<uint8_t, 768> palette{};
    ConvImageDesc desc{};
    int32_t status;
};

TEST(BandReadTest, EmptyBandIsPositionedOnly) {
    Pass pass(BmpBuilder::Windows(4, 3, 8)
                  .DistinctPalette(256)
                  .Pixels(std::vector<uint8_t>(12, 7))
                  .Build());
    ASSERT_EQ(pass.status, CONV_OK);
    int readsBefore = pass.stream.reads();
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(pass.Band(2, 0, buffer), CONV_OK);
    EXPECT_EQ(pass.stream.reads(), readsBefore);
    // 1078 is 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. An
    // empty band still seeks, but it reads nothing and leaves the buffer alone.
    EXPECT_EQ(pass.stream.position(), 1078u);  // the bottom row, stored first
    EXPECT_EQ(buffer[0], 1);
}

// The file carries 8 of the 12 pixel bytes, that is two rows of 4. The header is still accepted,
// so the shortage shows up when a band reaches the missing top row.
TEST(BandReadTest, BandPastTheEndOfTheFileFails) {
    Pass pass(BmpBuilder::Windows(4, 3, 8)
                  .DistinctPalette(256)
                  .Pixels(std::vector<uint8_t>(8, 7))
                  .Build());
    ASSERT_EQ(pass.status, CONV_OK);
    std::vector<uint8_t> buffer(12);
    EXPECT_EQ(pass.Band(2, 2, buffer.data()), CONV_OK);        // stored rows 0 and 1
    EXPECT_EQ(pass.Band(0, 1, buffer.data()), CONV_ERR_READ);  // stored row 2 is missing
}

// With 64 pixel bytes for a picture of 12, running out of data cannot be what makes these bands
// fail; the row range has to be checked.
TEST(BandReadTest, BandOutsideThePictureFails) {
    Pass pass(BmpBuilder::Windows(4, 3, 8)
                  .DistinctPalette(256)
                  .Pixels(std::vector<uint8_t>(64, 7))
                  .Build());
    ASSERT_EQ(pass.status, CONV_OK);
    std::vector<uint8_t> buffer(64, 0xCC);
    EXPECT_EQ(pass.Band(3, 1, buffer.data()), CONV_ERR_READ);  // below the bottom row
    EXPECT_EQ(pass.Band(1, 3, buffer.data()), CONV_ERR_READ);  // above the top row
    // Adding 1 to this row number wraps to 0, so a range check that adds before it compares would
    // let it through.
    EXPECT_EQ(pass.Band(0xFFFFFFFF, 1, buffer.data()), CONV_ERR_READ);
    EXPECT_EQ(buffer[0], 0xCC);
}

// A stream that throws must give the same status as one that fails, so no exception leaves
// readBand. The repeated call shows that one fault does not spoil the reader's state: the band
// seeks again and succeeds.
TEST(BandReadTest, FailedSeekOrReadFailsTheBand) {
    auto file = BmpBuilder::Windows(4, 3, 24).Pixels(std::vector<uint8_t>(48, 7)).Build();
    for (MemoryStream::Fault fault : {MemoryStream::Fault::Fail, MemoryStream::Fault::Throw}) {
        for (int extra : {1, 2}) {  // the band's seek, then its read
            Pass pass(file);
            ASSERT_EQ(pass.status, CONV_OK);
            // Faults are placed by absolute call number, so the calls already made by readHeader
            // have to be added.
            pass.stream.InjectFault(pass.stream.calls() + extra, fault);
            std::vector<uint8_t> buffer(48);
            EXPECT_EQ(pass.Band(2, 3, buffer.data()), CONV_ERR_READ);
            EXPECT_EQ(pass.Band(2, 3, buffer.data()), CONV_OK);  // the stream works again
        }
    }
}

// This descriptor has not been through readHeader and has a null stream, so readBand must notice
// the absent state before it uses anything else.
TEST(BandReadTest, WithoutStateTheBandFails) {
    ConvImageDesc desc{};
    uint8_t buffer[4];
    EXPECT_EQ(Read().readBand(&desc, buffer), CONV_ERR_READ);
}

// ----- 16- and 32-bit conversion -------------------------------------------------------------

std::vector<uint8_t> Words16(std::initializer_list<uint16_t> words) {
    // Bytes are split off by shifts, low byte first as the file format wants, so the result does
    // not depend on the host's byte order.
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

std::vector<uint8_t> Words32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

struct PixelCase {
    const char* name;
    std::vector<uint8_t> file;      // one row
    std::vector<uint8_t> expected;  // the delivered row, 0xCC where nothing is written
};

class ConvertTest : public testing::TestWithParam<PixelCase> {};

TEST_P(ConvertTest, DeliversBlueGreenRed) {
    PassResult r = ReadBytes(GetParam().file);
    ASSERT_EQ(r.headerStatus, CONV_OK);
    ASSERT_EQ(r.bandStatus, CONV_OK);
    // The whole buffer is compared, fill bytes included, so a write past the last pixel of the row
    // fails the test as well as a wrong colour.
    EXPECT_EQ(r.rows, GetParam().expected);
}

const uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};

// The width is given apart from the words because a row of odd width needs an extra padding word:
// width 1 takes two words to fill 4 bytes. Passing masks, in the order red, green, blue, also
// switches the header to compression 3.
std::vector<uint8_t> File16(std::initializer_list<uint16_t> row, uint32_t width,
                            const uint32_t* masks = nullptr) {
    auto b = BmpBuilder::Windows(static_cast<int32_t>(width), 1, 16, masks ? 3 : 0);
    if (masks) b.Masks(masks[0], masks[1], masks[2]);
    return b.Pixels(Words16(row)).Build();
}

// Pixels of 32 bits fill a 4-byte boundary by themselves, so the number of words is the width and
// no padding is needed.
std::vector<uint8_t> File32(std::initializer_list<uint32_t> row, const uint32_t* masks = nullptr) {
    auto b = BmpBuilder::Windows(static_cast<int32_t>(row.size()), 1, 32, masks ? 3 : 0);
    if (masks) b.Masks(masks[0], masks[1], masks[2]);
    return b.Pixels(Words32(row)).Build();
}

const uint32_t kMask32[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
const uint32_t kMask555[3] = {0x7C00, 0x03E0, 0x001F};
const uint32_t kMaskRgba[3] = {0xFF000000, 0x00FF0000, 0x0000FF00};
const uint32_t kMask10[3] = {0x3FF00000, 0x000FFC00, 0x000003FF};
const uint32_t kMaskZeroGreen[3] = {0x00FF0000, 0, 0x000000FF};
const uint32_t kMask16Odd[3] = {0x0F00, 0x00F0, 0x000F};  // 4-4-4

// Narrow channels are shifted up without copying bits into the low end, so 5-bit white becomes
// 0xF8, not 0xFF, and 0x4210, with 16 in each channel, becomes 0x80 three times. In 5-6-5, green 1
// becomes 0x04. Ten-bit channels lose their low two bits: 0x200 becomes 0x80 and 1 becomes 0. A
// channel with a zero mask comes out as 0.
INSTANTIATE_TEST_SUITE_P(
    Pixels, ConvertTest,
    testing::Values(
        // Width 1: one pixel and one padding word; byte 3 of the 4-byte row is not written.
        PixelCase{"Plain16White", File16({0xFFFF, 0x1234}, 1), {0xF8, 0xF8, 0xF8, 0xCC}},
        PixelCase{"Plain16TopBitIgnored", File16({0x8000, 0}, 1), {0, 0, 0, 0xCC}},
        PixelCase{"Plain16Channels",
                  File16({0x7C00, 0x03E0, 0x001F, 0x4210}, 4),
                  {0, 0, 0xF8, 0, 0xF8, 0, 0xF8, 0, 0, 0x80, 0x80, 0x80}},
        PixelCase{"Masks565White", File16({0xFFFF, 0}, 1, kMask565), {0xF8, 0xFC, 0xF8, 0xCC}},
        PixelCase{"Masks565Green",
                  File16({0x07E0, 0x0020}, 2, kMask565),
                  {0, 0xFC, 0, 0, 0x04, 0, 0xCC, 0xCC}},
        PixelCase{"Masks555", File16({0xFFFF, 0}, 1, kMask555), {0xF8, 0xF8, 0xF8, 0xCC}},
        PixelCase{"Masks444", File16({0x0F84, 0}, 1, kMask16Odd), {0x40, 0x80, 0xF0, 0xCC}},
        // Width 5: 15 bytes of 16 written; 20 stored bytes read.
        PixelCase{"Plain32",
                  File32({0x40302010, 0x0, 0xFFFFFFFF, 0x00ABCDEF, 0x01020304}),
                  {0x10, 0x20, 0x30, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xEF, 0xCD, 0xAB, 0x04, 0x03, 0x02,
                   0xCC}},
        PixelCase{"Masks32Standard", File32({0x40302010}, kMask32), {0x10, 0x20, 0x30, 0xCC}},
        PixelCase{"Masks32Rgba", File32({0x11223344}, kMaskRgba), {0x33, 0x22, 0x11, 0xCC}},
        PixelCase{"Masks32TenBits",
                  File32({0x3FF00000 | (0x200 << 10) | 0x001}, kMask10),
                  {0x00, 0x80, 0xFF, 0xCC}},
        PixelCase{
            "Masks32ZeroMask", File32({0xFFFFFFFF}, kMaskZeroGreen), {0xFF, 0x00, 0xFF, 0xCC}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

// Whole pictures through the converting paths: bands of many rows, rows wider than one read,
// top-down files and bands in any order, against a per-pixel reference.
struct PictureCase {
    const char* name;
    int32_t width, height;
    uint16_t bitCount;
    bool masks565;
    BandOrder order;
};

class ConvertedPictureTest : public testing::TestWithParam<PictureCase> {};

TEST_P(ConvertedPictureTest, MatchesTheReference) {
    const PictureCase& c = GetParam();
    const uint32_t rows = static_cast<uint32_t>(c.height < 0 ? -c.height : c.height);
    const uint32_t width = static_cast<uint32_t>(c.width);
    // This is the row size in the file, which differs from the delivered one: 333 pixels of 16
    // bits are stored in 668 bytes and delivered as 24-bit pixels in 1000.
    const uint32_t stored = static_cast<uint32_t>(bmp::PaddedRowBytes(width, c.bitCount));
    auto picture = PatternRows(rows, stored, 7);
    auto builder = BmpBuilder::Windows(c.width, c.height, c.bitCount, c.masks565 ? 3 : 0);
    if (c.masks565) builder.Masks(0xF800, 0x07E0, 0x001F);
    PassResult r =
        ReadBytes(builder.Pixels(StoredRows(picture, stored, c.height < 0)).Build(), c.order);
    ASSERT_EQ(r.headerStatus, CONV_OK);
    ASSERT_EQ(r.bandStatus, CONV_OK) << "band at row " << r.failedRow;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &picture[y][x * (c.bitCount / 8)];
            uint8_t b, g, red;
            if (c.bitCount == 32) {
                b = p[0], g = p[1], red = p[2];
            } else {
                // For the word 0x1234 the plain 5-5-5 layout gives blue 0xA0, green 0x88 and red
                // 0x20; the 5-6-5 masks give blue 0xA0, green 0x44 and red 0x10.
                uint16_t w = static_cast<uint16_t>(p[0] | (p[1] << 8));
                b = static_cast<uint8_t>((w & 0x1F) << 3);
                g = c.masks565 ? static_cast<uint8_t>(((w >> 5) & 0x3F) << 2)
                               : static_cast<uint8_t>(((w >> 5) & 0x1F) << 3);
                red = c.masks565 ? static_cast<uint8_t>((w >> 11) << 3)
                                 : static_cast<uint8_t>(((w >> 10) & 0x1F) << 3);
            }
            const uint8_t* out = r.Row(y) + 3 * x;
            ASSERT_EQ(out[0], b) << "x " << x << " y " << y;
            ASSERT_EQ(out[1], g) << "x " << x << " y " << y;
            ASSERT_EQ(out[2], red) << "x " << x << " y " << y;
        }
        // Padding behind the converted pixels must keep the fill value; at width 333 that is the
        // single byte 999.
        for (uint32_t i = 3 * width; i < r.desc.rowBytes; ++i)
            ASSERT_EQ(r.Row(y)[i], 0xCC);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ConvertedPictureTest,
    testing::Values(
        PictureCase{"Plain16ManyRowsPerRead", 333, 70, 16, false, BandOrder::FileOrder},
        PictureCase{"Plain16TopFirst", 333, 70, 16, false, BandOrder::TopFirst},
        PictureCase{"Plain16TopDown", 333, -70, 16, false, BandOrder::TopFirst},
        PictureCase{"Masks565TopDown", 101, -9, 16, true, BandOrder::FileOrder},
        PictureCase{"Plain32WiderThanOneRead", 5001, 3, 32, false, BandOrder::FileOrder},
        PictureCase{"Plain32TopDown", 5001, -3, 32, false, BandOrder::FileOrder},
        PictureCase{"Plain16WiderThanOneRead", 9001, 2, 16, false, BandOrder::FileOrder}),
    [](const testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

struct FaultCase {
    const char* name;
    int32_t width, height;
    uint16_t bitCount;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertedFaultTest : public testing::TestWithParam<FaultCase> {};

// A converted band whose stream fails or throws at any one of its calls: the band holds the
// converted pixels of every stored byte delivered before that call, whatever the reads' sizes,
// and no other byte of it changed.
TEST_P(ConvertedFaultTest, BandHoldsWhatArrivedBeforeTheFault) {
    const FaultCase& c = GetParam();
    const uint32_t rows = static_cast<uint32_t>(c.height < 0 ? -c.height : c.height);
    const uint32_t width = static_cast<uint32_t>(c.width);
    const uint32_t pixelBytes = c.bitCount / 8u;
    const uint32_t stored = static_cast<uint32_t>(bmp::PaddedRowBytes(width, c.bitCount));
    auto picture = PatternRows(rows, stored, 3);
    auto file = BmpBuilder::Windows(c.width, c.height, c.bitCount)
                    .Pixels(StoredRows(picture, stored, c.height < 0))
                    .Build();
    constexpr uint8_t kFill = 0xCC;
    Pass whole(file);
    ASSERT_EQ(whole.status, CONV_OK);
    const uint32_t bandRows = std::min(whole.desc.bandHeight, rows);
    const uint32_t first = rows - 1;  // the bottom band
    const std::size_t bandBytes = static_cast<std::size_t>(bandRows) * whole.desc.rowBytes;
    // This undisturbed read supplies the expected pixels. It uses the same fill as the faulted
    // bands, so untouched padding compares equal.
    std::vector<uint8_t> complete(bandBytes, kFill);
    ASSERT_EQ(whole.Band(first, bandRows, complete.data()), CONV_OK);
    // The band's stored rows in file order, where its reads start.
    const uint32_t firstStored = c.height < 0 ? first + 1 - bandRows : rows - 1 - first;
    // The pixel data ends the file, so its start is found by counting back from the end, without
    // knowing the header size.
    const std::size_t start = file.size() - static_cast<std::size_t>(rows) * stored +
                              static_cast<std::size_t>(firstStored) * stored;
    int faults = 0;
    for (MemoryStream::Fault fault : {MemoryStream::Fault::Fail, MemoryStream::Fault::Throw}) {
        // Each round builds a new Pass and moves the fault one call further, until it lies beyond
        // the band's last call and the band succeeds. The seek is left out because, if it failed,
        // the stream position would not tell how many pixel bytes had arrived.
        for (int call = 2;; ++call) {  // call 1 is the band's seek
            SCOPED_TRACE(testing::Message() << "call " << call);
            Pass pass(file);
            ASSERT_EQ(pass.status, CONV_OK);
            pass.stream.InjectFault(pass.stream.calls() + call, fault);
            std::vector<uint8_t> band(bandBytes, kFill);
            if (pass.Band(first, bandRows, band.data()) == CONV_OK) break;  // past its last read
            ++faults;
            // A faulted call delivers nothing and leaves the position where it was.
            const std::size_t delivered = pass.stream.position() - start;
            std::vector<uint8_t> expected(bandBytes, kFill);
            for (std::size_t d = 0; d < delivered; d += pixelBytes) {
                // Each delivered pixel is traced to its place in the band. At width 5001 and 32
                // bits a stored row has 20004 bytes, so offset 20008 is pixel 1 of stored row 1;
                // in a bottom-up band, with delivered rows of 15004 bytes, it lands at 15007.
                const uint32_t k = static_cast<uint32_t>(d / stored);
                const uint32_t x = static_cast<uint32_t>(d % stored) / pixelBytes;
                if (x >= width) continue;  // padding
                // The buffer has the lowest row first, so the rows of a top-down file fill it from
                // its end.
                const std::size_t at =
                    static_cast<std::size_t>(c.height < 0 ? bandRows - 1 - k : k) *
                        whole.desc.rowBytes +
                    3u * x;
                std::memcpy(&expected[at], &complete[at], 3);
            }
            ASSERT_EQ(band, expected) << "delivered " << delivered;
        }
    }
    // Guards against a loop that ends too early: if the band needed just one read, no round would
    // see a partly filled band.
    EXPECT_GE(faults, 4);  // two reads at least, each failed and thrown
}

INSTANTIATE_TEST_SUITE_P(Pictures, ConvertedFaultTest,
                         testing::Values(FaultCase{"Plain32OneRowARead", 4000, 4, 32},
                                         FaultCase{"Plain32PiecesOfARow", 5001, 2, 32},
                                         FaultCase{"Plain32TopDown", 3001, -3, 32},
                                         FaultCase{"Plain16ManyRowsARead", 333, 70, 16},
                                         FaultCase{"Plain16PiecesOfARow", 9001, 2, 16}),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return info.param.name;
                         });

// The pixel data holds one full stored row of 20004 bytes and 100 bytes, or 25 pixels, of the
// next, so the data runs out partway through the upper row.
TEST(BandReadTest, ShortConvertedBandFails) {
    auto file =
        BmpBuilder::Windows(5001, 2, 32).Pixels(std::vector<uint8_t>(5001 * 4 + 100, 9)).Build();
    PassResult r = ReadBytes(file);
    ASSERT_EQ(r.headerStatus, CONV_OK);
    EXPECT_EQ(r.bandStatus, CONV_ERR_READ);
    EXPECT_EQ(r.desc.bandHeight, 2u);  // one band of both rows
    EXPECT_EQ(r.failedRow, 1u);
    // The bottom row arrived whole and stays converted in the buffer.
    EXPECT_EQ(r.Row(1)[0], 9);
    // Byte 15002 is the red of the last pixel, so together with byte 0 this checks both ends of
    // the row.
    EXPECT_EQ(r.Row(1)[3 * 5000 + 2], 9);
}

}  // namespace
}  // namespace tavrin::test
