// RDReadHeader, RDSetupReading and RDCleanUp through the loaded module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bmpread/read_state.h"
#include "host/exports.h"
#include "tests/bmpread/read_pass.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/memory_stream.h"

namespace tavrin::test {
namespace {

// Tests how the module's read set-up turns a BMP header into the host's image record and the
// reader's own state. BmpBuilder makes the file bytes, ReadHeaderOf runs set-up and clean-up over
// a MemoryStream, and the tests compare the Header it returns with expected numbers. Two
// parameterised suites cover accepted geometries and refused files; the single tests cover
// palette, masks, resolution, top-down rows, exceptions and clean-up. Tests that look at the state
// check the status first, because after a refused file the state copy still has its initial value.
struct Header {
    int32_t status;
    ConvImageDesc desc{};
    std::array<uint8_t, 768> palette{};
    std::size_t position = 0;  // of the stream after the call
    BmpReadState state{};      // a copy, when the set-up succeeded
};

// Runs one set-up and, if it succeeded, the clean-up that goes with it. The state copy outlives
// that clean-up, so its buffer pointers serve for null checks only and must not be followed.
Header ReadHeaderOf(const std::vector<uint8_t>& file) {
    Header h;
    // 0xEE marks palette bytes the module never wrote; ColorsUsedShortensThePalette relies on it
    // to see where the table ended.
    h.palette.fill(0xEE);
    MemoryStream stream(file);
    h.desc.stream = &stream;
    h.desc.palette = h.palette.data();
    h.status = Read().readHeader(&h.desc, 0, 0);
    h.position = stream.position();
    if (h.status == CONV_OK) {
        // The copy has to come before cleanUp, which sets filterState back to null.
        h.state = *static_cast<const BmpReadState*>(h.desc.filterState);
        Read().cleanUp(&h.desc);
    }
    return h;
}

// One accepted file and the layout the host must be told. The first fields describe the file, with
// compression 0 for none, 1 for RLE-8, 2 for RLE-4 and 3 for bit fields; deliveredBits and the
// rest describe the rows handed out, which differ from the file at 16 and 32 bits, where rows
// arrive as 24-bit.
struct GeometryCase {
    const char* name;
    int32_t width;
    uint16_t bitCount;
    uint32_t compression;
    uint16_t deliveredBits, colorType;
    uint32_t rowBytes, bandHeight;
    // 3 lets ReadPass ask for bands of bandHeight in either order; 2 makes it ask for one row per
    // call from the bottom up, as the compressed cases need.
    uint16_t accessMode;
};

class GeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, AnnouncesRowsAndBands) {
    const GeometryCase& c = GetParam();
    auto builder = BmpBuilder::Windows(c.width, 2, c.bitCount, c.compression);
    // Palette depths get a full table, for example 1u << 4 = 16 entries at 4 bits; 16, 24 and 32
    // bits get none.
    if (c.bitCount <= 8) builder.DistinctPalette(1u << c.bitCount);
    Header h = ReadHeaderOf(builder.Build());
    ASSERT_EQ(h.status, CONV_OK);
    EXPECT_EQ(h.desc.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(h.desc.height, 2u);
    EXPECT_EQ(h.desc.bitCount, c.deliveredBits);
    EXPECT_EQ(h.desc.dataBitCount, c.deliveredBits);
    EXPECT_EQ(h.desc.colorType, c.colorType);
    EXPECT_EQ(h.desc.rowBytes, c.rowBytes);
    EXPECT_EQ(h.desc.bandHeight, c.bandHeight);
    EXPECT_EQ(h.desc.accessMode, c.accessMode);
    // These six fields have the same values in every geometry case, whatever the depth, width or
    // compression.
    EXPECT_EQ(h.desc.word32, 1);
    EXPECT_EQ(h.desc.dword40, 1u);
    EXPECT_EQ(h.desc.dword44, 0u);
    EXPECT_EQ(h.desc.dword48, 1u);
    EXPECT_EQ(h.desc.word74, 2);
    EXPECT_EQ(h.desc.word76, 0);
    EXPECT_EQ(h.state.rowBytes, c.rowBytes);
    EXPECT_EQ(h.state.compression, c.compression);
    // The condition groups as (16 or 32) ? bitCount : 0, so a nonzero sourceBitCount means the
    // rows need converting to 24 bits, and the convertBuffer check below follows from it.
    EXPECT_EQ(h.state.sourceBitCount, c.bitCount == 16 || c.bitCount == 32 ? c.bitCount : 0u);
    EXPECT_EQ(h.state.hasMasks, c.compression == 3 ? 1 : 0);
    // A read buffer exists exactly when compression is nonzero, which includes bit fields at 8
    // bits.
    EXPECT_EQ(h.state.buffer != nullptr, c.compression != 0);
    EXPECT_EQ(h.state.convertBuffer != nullptr, h.state.sourceBitCount != 0);
    EXPECT_EQ(h.state.bufferPos, 0);
    EXPECT_EQ(h.state.bufferFill, 0);
}

// Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, so 16. The
// uncompressed band heights all equal 32512 / rowBytes rounded down, but at least 1: 32512 / 300
// gives 108, and a row of 32516 bytes would give 0 and is raised to 1. Widths 10837 and 10838 sit
// on either side of that step. Compressed files announce one row per band.
INSTANTIATE_TEST_SUITE_P(
    Depths, GeometryTest,
    testing::Values(GeometryCase{"W1Bits1", 1, 1, 0, 1, 2, 4, 8128, 3},
                    GeometryCase{"W5Bits24", 5, 24, 0, 24, 3, 16, 2032, 3},
                    GeometryCase{"W100Bits16", 100, 16, 0, 24, 3, 300, 108, 3},
                    GeometryCase{"W640Bits8", 640, 8, 0, 8, 2, 640, 50, 3},
                    GeometryCase{"W640Bits24", 640, 24, 0, 24, 3, 1920, 16, 3},
                    GeometryCase{"W640Rle8", 640, 8, 1, 8, 2, 640, 1, 2},
                    GeometryCase{"W640Rle4", 640, 4, 2, 4, 2, 320, 1, 2},
                    GeometryCase{"W800BitFields16", 800, 16, 3, 24, 3, 2400, 1, 2},
                    GeometryCase{"W7BitFields8", 7, 8, 3, 8, 2, 8, 1, 2},
                    GeometryCase{"W10837Bits24", 10837, 24, 0, 24, 3, 32512, 1, 3},
                    GeometryCase{"W10838Bits24", 10838, 24, 0, 24, 3, 32516, 1, 3},
                    GeometryCase{"W20000Bits24", 20000, 24, 0, 24, 3, 60000, 1, 3},
                    GeometryCase{"W21844Bits32", 21844, 32, 0, 24, 3, 65532, 1, 3},
                    GeometryCase{"W65532Bits8", 65532, 8, 0, 8, 2, 65532, 1, 3},
                    GeometryCase{"W65535Bits1", 65535, 1, 0, 1, 2, 8192, 3, 3}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t status;
};

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

// No cleanUp follows, since a failed set-up leaves no state to release. The marker's address is
// neither null nor a real state, so both clearing the field and storing into it would show.
TEST_P(RefusedTest, CreatesNoState) {
    MemoryStream stream(GetParam().file);
    std::array<uint8_t, 768> palette{};
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = palette.data();
    int marker = 0;
    desc.filterState = &marker;  // left as it was on failure
    EXPECT_EQ(Read().readHeader(&desc, 0, 0), GetParam().status);
    EXPECT_EQ(desc.filterState, &marker);
}

// Takes the file by value, so the caller's bytes stay whole. Size should not exceed the file's,
// because resize would then append zeros instead of cutting.
std::vector<uint8_t> Truncated(std::vector<uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

// Without the signature the answer is CONV_ERR_NOT_BMP, even for an empty file; every later
// failure is CONV_ERR_READ. Width and height must each fit in 16 bits, and so must the padded row:
// 21845 pixels of 24 bits take 65535 bytes, padded to 65536 and refused, while 21844 give 65532
// and pass in the geometry cases. INT32_MIN stands apart because its absolute value does not fit
// in an int32_t.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedTest,
    testing::Values(
        RefusedCase{"Empty", {}, CONV_ERR_NOT_BMP},
        RefusedCase{"Signature", BmpBuilder::Windows(4, 4, 24).Signature('M', 'B').Build(),
                    CONV_ERR_NOT_BMP},
        RefusedCase{"FourteenBytes", Truncated(BmpBuilder::Windows(4, 4, 24).Build(), 14),
                    CONV_ERR_READ},
        RefusedCase{"ShortInfoHeader", Truncated(BmpBuilder::Windows(4, 4, 24).Build(), 50),
                    CONV_ERR_READ},
        RefusedCase{"ShortCoreHeader", Truncated(BmpBuilder::Os2(4, 4, 24).Build(), 24),
                    CONV_ERR_READ},
        RefusedCase{"V4Header", BmpBuilder::Windows(4, 4, 24).InfoSize(108).Build(), CONV_ERR_READ},
        RefusedCase{"V5Header", BmpBuilder::Windows(4, 4, 24).InfoSize(124).Build(), CONV_ERR_READ},
        RefusedCase{"HeaderSize66", BmpBuilder::Windows(4, 4, 24).InfoSize(66).Build(),
                    CONV_ERR_READ},
        RefusedCase{"TwoBits", BmpBuilder::Windows(4, 4, 2).DistinctPalette(4).Build(),
                    CONV_ERR_READ},
        RefusedCase{"Bits30000", BmpBuilder::Windows(4, 4, 30000).Build(), CONV_ERR_READ},
        RefusedCase{"Rle8AtFourBits", BmpBuilder::Windows(4, 4, 4, 1).Build(), CONV_ERR_READ},
        RefusedCase{"Rle4AtEightBits", BmpBuilder::Windows(4, 4, 8, 2).Build(), CONV_ERR_READ},
        RefusedCase{"Compression4", BmpBuilder::Windows(4, 4, 8, 4).Build(), CONV_ERR_READ},
        RefusedCase{"Rle8TopDown", BmpBuilder::Windows(4, -4, 8, 1).Build(), CONV_ERR_READ},
        RefusedCase{"Rle4TopDown", BmpBuilder::Windows(4, -4, 4, 2).Build(), CONV_ERR_READ},
        RefusedCase{"WidthZero", BmpBuilder::Windows(0, 4, 24).Build(), CONV_ERR_READ},
        RefusedCase{"WidthNegative", BmpBuilder::Windows(-4, 4, 24).Build(), CONV_ERR_READ},
        RefusedCase{"Os2WidthZero", BmpBuilder::Os2(0, 4, 24).Build(), CONV_ERR_READ},
        RefusedCase{"Width65536", BmpBuilder::Windows(65536, 1, 1).Build(), CONV_ERR_READ},
        RefusedCase{"Height65536", BmpBuilder::Windows(1, 65536, 1).Build(), CONV_ERR_READ},
        RefusedCase{"HeightMinus65536", BmpBuilder::Windows(1, -65536, 1).Build(), CONV_ERR_READ},
        RefusedCase{"HeightMostNegative", BmpBuilder::Windows(1, INT32_MIN, 1).Build(),
                    CONV_ERR_READ},
        RefusedCase{"Rows65536Bytes24", BmpBuilder::Windows(21845, 1, 24).Build(), CONV_ERR_READ},
        RefusedCase{"Rows65536Bytes8", BmpBuilder::Windows(65533, 1, 8).Build(), CONV_ERR_READ}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(ReadHeaderTest, ThrowingStreamIsCaught) {
    // Every stream call of the set-up in turn; on win32 the throw crosses into the DLL.
    std::vector<uint8_t> file = BmpBuilder::Windows(3, 2, 8).DistinctPalette(256).Build();
    // A fault-free pass counts the stream calls, so the loop below adapts if the set-up starts
    // reading in more or fewer steps.
    MemoryStream probe(file);
    ConvImageDesc desc{};
    std::array<uint8_t, 768> palette{};
    desc.stream = &probe;
    desc.palette = palette.data();
    ASSERT_EQ(Read().readHeader(&desc, 0, 0), CONV_OK);
    Read().cleanUp(&desc);
    for (int call = 1; call <= probe.calls(); ++call) {
        MemoryStream stream(file);
        stream.InjectFault(call, MemoryStream::Fault::Throw);
        // A fresh record per round starts with a null filterState, so the check below proves that
        // no state was published before the throw.
        ConvImageDesc fresh{};
        fresh.stream = &stream;
        fresh.palette = palette.data();
        EXPECT_EQ(Read().readHeader(&fresh, 0, 0), CONV_ERR_READ) << "call " << call;
        EXPECT_EQ(fresh.filterState, nullptr);
    }
}

// File entries are interleaved, but the host's palette is three planes of 256 bytes at offsets 0,
// 256 and 512. DistinctPalette gives each plane its own formula, so swapped planes cannot pass.
// The stream ends at 14 + 40 + 256 * 4 = 1078.
TEST(ReadHeaderTest, PaletteGoesToThreePlanes) {
    Header h = ReadHeaderOf(BmpBuilder::Windows(3, 2, 8).DistinctPalette(256).Build());
    ASSERT_EQ(h.status, CONV_OK);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(h.palette[i], i);
        EXPECT_EQ(h.palette[256 + i], 255 - i);
        EXPECT_EQ(h.palette[512 + i], i ^ 0x55);
    }
    EXPECT_EQ(h.position, 1078u);  // RLE data would start here
}

TEST(ReadHeaderTest, ColorsUsedShortensThePalette) {
    Header h = ReadHeaderOf(BmpBuilder::Windows(3, 2, 4).ColorsUsed(5).DistinctPalette(5).Build());
    ASSERT_EQ(h.status, CONV_OK);
    // Five entries of four bytes follow the 54 header bytes, so reading stops at 74 and slots 5 to
    // 15 keep the 0xEE fill.
    EXPECT_EQ(h.position, 54u + 20u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(h.palette[i], i < 5 ? i : 0xEE) << i;
        EXPECT_EQ(h.palette[512 + i], i < 5 ? (i ^ 0x55) : 0xEE) << i;
    }
}

// At 4 bits, counts of 0, 1, 16 and 5000 all read 16 entries, ending at 54 + 16 * 4 = 118. A count
// of 1 therefore does not shorten the table, whereas 5 does in the test above.
TEST(ReadHeaderTest, ColorsUsedOutsideTheRangeReadsTheFullTable) {
    for (uint32_t used : {0u, 1u, 16u, 5000u}) {
        Header h = ReadHeaderOf(
            BmpBuilder::Windows(3, 2, 4, 2).ColorsUsed(used).DistinctPalette(16).Build());
        ASSERT_EQ(h.status, CONV_OK);
        EXPECT_EQ(h.position, 118u) << used;
        EXPECT_EQ(h.palette[15], 15) << used;
    }
}

TEST(ReadHeaderTest, Os2PaletteHasThreeByteEntries) {
    Header h = ReadHeaderOf(BmpBuilder::Os2(3, 2, 8).DistinctPalette(256).Build());
    ASSERT_EQ(h.status, CONV_OK);
    // 14 + 12 + 256 * 3 = 794: the OS/2 header has 12 bytes and its entries have no fourth byte.
    EXPECT_EQ(h.position, 794u);
    EXPECT_EQ(h.desc.resolutionUnit, 0);
    EXPECT_EQ(h.palette[200], 200);
    EXPECT_EQ(h.palette[256 + 200], 55);
    EXPECT_EQ(h.palette[512 + 200], 200 ^ 0x55);
}

TEST(ReadHeaderTest, MasksAreReadAtSixteenAndThirtyTwoBitsOnly) {
    Header h16 =
        ReadHeaderOf(BmpBuilder::Windows(3, 2, 16, 3).Masks(0xF800, 0x07E0, 0x001F).Build());
    ASSERT_EQ(h16.status, CONV_OK);
    EXPECT_EQ(h16.state.masks[0], 0xF800u);
    EXPECT_EQ(h16.state.masks[1], 0x07E0u);
    EXPECT_EQ(h16.state.masks[2], 0x001Fu);
    // The three masks take 12 bytes after the header, 54 + 12 = 66.
    EXPECT_EQ(h16.position, 66u);
    EXPECT_EQ(h16.desc.accessMode, 2);
    EXPECT_EQ(h16.state.layout.form, BitFieldForm::kFive65);  // made once, from the masks read

    Header plain = ReadHeaderOf(BmpBuilder::Windows(3, 2, 16).Build());
    ASSERT_EQ(plain.status, CONV_OK);
    EXPECT_EQ(plain.state.hasMasks, 0);
    EXPECT_EQ(plain.state.masks[0], 0u);
    EXPECT_EQ(plain.state.layout.form, BitFieldForm::kFive55);
    EXPECT_EQ(plain.position, 54u);

    Header eight = ReadHeaderOf(BmpBuilder::Windows(3, 2, 8, 3).DistinctPalette(256).Build());
    ASSERT_EQ(eight.status, CONV_OK);
    // At 8 bits compression 3 still sets hasMasks, but the masks stay zero and no bytes are taken
    // for them: the position is 54 + 1024 = 1078, not 1090.
    EXPECT_EQ(eight.state.hasMasks, 1);
    EXPECT_EQ(eight.state.masks[0], 0u);
    EXPECT_EQ(eight.position, 1078u);
}

// The header counts pixels per metre, and dividing by 100 drops the remainder: 2835 gives 28 and
// 3937 gives 39. Both axes must be nonzero, otherwise the unit stays 0 and neither value is
// stored.
TEST(ReadHeaderTest, ResolutionInPixelsPerCentimetre) {
    Header both = ReadHeaderOf(BmpBuilder::Windows(3, 2, 24).Resolution(2835, 2835).Build());
    EXPECT_EQ(both.desc.resolutionUnit, 3);
    EXPECT_EQ(both.desc.xResolution, 28u);
    EXPECT_EQ(both.desc.yResolution, 28u);
    Header large = ReadHeaderOf(BmpBuilder::Windows(3, 2, 24).Resolution(94488, 3937).Build());
    EXPECT_EQ(large.desc.xResolution, 944u);
    EXPECT_EQ(large.desc.yResolution, 39u);
    Header one = ReadHeaderOf(BmpBuilder::Windows(3, 2, 24).Resolution(2835, 0).Build());
    EXPECT_EQ(one.desc.resolutionUnit, 0);
    EXPECT_EQ(one.desc.xResolution, 0u);  // not written: the record started zero
}

// A negative height means the top row comes first in the file. The record gets the plain row
// count, and only the state remembers the direction.
TEST(ReadHeaderTest, TopDownHasItsAbsoluteHeight) {
    Header h = ReadHeaderOf(BmpBuilder::Windows(3, -10, 24).Build());
    ASSERT_EQ(h.status, CONV_OK);
    EXPECT_EQ(h.desc.height, 10u);
    EXPECT_TRUE(h.state.topDown);
}

TEST(ReadHeaderTest, SetupReadingAndCleanUp) {
    ConvImageDesc junk;
    // Every pointer in this record is garbage, so setupReading has to succeed without relying on
    // its contents.
    std::memset(&junk, 0x5A, sizeof junk);
    EXPECT_EQ(Read().setupReading(&junk), CONV_OK);
    ConvImageDesc empty{};
    Read().cleanUp(&empty);
    EXPECT_EQ(empty.filterState, nullptr);

    // RLE-8 makes the set-up allocate a read buffer as well, so clean-up has more than the bare
    // state to deal with.
    std::vector<uint8_t> file = BmpBuilder::Windows(3, 2, 8, 1).DistinctPalette(256).Build();
    MemoryStream stream(file);
    std::array<uint8_t, 768> palette{};
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = palette.data();
    ASSERT_EQ(Read().readHeader(&desc, 0, 0), CONV_OK);
    ASSERT_NE(desc.filterState, nullptr);
    Read().cleanUp(&desc);
    EXPECT_EQ(desc.filterState, nullptr);
    Read().cleanUp(&desc);  // the second is harmless
    EXPECT_EQ(desc.filterState, nullptr);
}

}  // namespace
}  // namespace tavrin::test
