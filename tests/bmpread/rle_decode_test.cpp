// The RLE-8 and RLE-4 row decoders, called directly, and RLE read passes through the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpread/read_state.h"
#include "bmpread/rle_decode.h"
#include "tests/bmpread/read_pass.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/memory_stream.h"

namespace tavrin::test {
namespace {

// Feeds RLE codes to the row decoders and checks three things after a call: the decoded row, how
// many input bytes it took, and that nothing was written outside the row. The decoders are
// stateful, since buffered input, pending blank rows and a seen end of bitmap carry over in the
// read state, so most tests make several calls on one decoder in row order. Expected rows come
// from hand-worked hex tables or from a generator that writes codes and pixels side by side. Other
// tests read whole built files through the module's header and band calls, where stream failures
// must turn into status codes.
constexpr std::size_t kGuard = 16;
constexpr uint8_t kFill = 0xCC;

// A decoder's input and state, and a row with guard bytes on both sides.
struct Decoder {
    // The row vector has kGuard extra bytes at each end, so a 4-byte row sits at offset 16 of 36
    // bytes. The read state gets pointers to this object's own stream and buffer, so a Decoder
    // must stay where it was built: a copy would still point into the first one.
    Decoder(std::vector<uint8_t> input, uint32_t rowBytes, bool rle4)
        : stream(std::move(input)), row(rowBytes + 2 * kGuard, kFill), rle4(rle4) {
        state.stream = &stream;
        state.rowBytes = rowBytes;
        state.compression = rle4 ? bmp::kCompressionRle4 : bmp::kCompressionRle8;
        state.buffer = buffer;
    }
    // Decodes one row into a row that holds the fill byte; answers the row.
    std::vector<uint8_t> Next() {
        // Filling before each call makes a byte the decoder forgot to write show up as 0xCC,
        // rather than pass as a zero or as a leftover of the previous row.
        std::fill(row.begin(), row.end(), kFill);
        if (rle4) {
            DecodeRle4Row(row.data() + kGuard, state);
        } else {
            DecodeRle8Row(row.data() + kGuard, state);
        }
        return std::vector<uint8_t>(row.begin() + kGuard, row.end() - kGuard);
    }
    // Walks inwards from both ends at once: index i covers the front guard, size - 1 - i the back
    // one.
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (row[i] != kFill || row[row.size() - 1 - i] != kFill) return false;
        }
        return true;
    }
    // Input bytes consumed so far.
    std::size_t Taken() const {
        // The stream runs ahead of the decoder by whatever a refill loaded and no code has used
        // yet, so that rest is subtracted. With 8 bytes read and bufferPos at 4 of 8, the answer
        // is 4. It holds only while bufferPos is not past bufferFill, which is no longer so after
        // the input has run out.
        return stream.position() - static_cast<std::size_t>(state.bufferFill - state.bufferPos);
    }
    MemoryStream stream;
    uint8_t buffer[bmp::kRleInputBufferSize] = {};
    BmpReadState state{};
    std::vector<uint8_t> row;
    bool rle4;
};

// Expects two digits per byte with one separator between them, hence the step of 3. "04 07" has
// five characters, so i takes 0 and 3 and the loop ends at 6. Empty text gives no bytes.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size() + 1; i += 3) {
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct RowsCase {
    const char* name;
    bool rle4;
    std::string input;               // hex bytes
    // In RLE-4 cases the same 4 bytes hold eight pixels.
    std::vector<std::string> rows;   // each call's row (rowBytes 4), hex
    // Needs one entry for each entry of rows, as both are read with the same index.
    std::vector<std::size_t> taken;  // input consumed after each call
};

class RleRowsTest : public testing::TestWithParam<RowsCase> {};

TEST_P(RleRowsTest, DecodesRowByRow) {
    const RowsCase& c = GetParam();
    // One decoder serves all calls of a case, so that what one row leaves behind, such as a delta
    // upwards or an end of bitmap, shows in the next rows.
    Decoder decoder(Hex(c.input), 4, c.rle4);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        EXPECT_EQ(decoder.Next(), Hex(c.rows[i])) << "call " << i + 1;
        EXPECT_EQ(decoder.Taken(), c.taken[i]) << "call " << i + 1;
        EXPECT_TRUE(decoder.GuardsIntact());
    }
}

// A row filled to its end also takes the two bytes that follow it. In LongRunCut, AA BB vanish and
// the next row starts at 03 05. If those two bytes are an escape, it acts: an end of bitmap blanks
// the later rows, and a delta up by 2 gives one blank row, then drawing resumes at column 0. In
// DeltaUp the row is not full, so the column is kept: one pixel plus a step of 1 right and 3 up
// ends the row, gives two blank rows without taking input, and puts 09 at column 2 of the fourth.
INSTANTIATE_TEST_SUITE_P(
    Rle8, RleRowsTest,
    testing::Values(
        RowsCase{"RunFillsRow", false, "04 07 00 00", {"07 07 07 07"}, {4}},
        RowsCase{"ShortRunLeavesZeros", false, "02 07 00 00", {"07 07 00 00"}, {4}},
        RowsCase{
            "LongRunCut", false, "06 07 AA BB 03 05 00 00", {"07 07 07 07", "05 05 05 00"}, {4, 8}},
        RowsCase{"AbsoluteOddPadded", false, "00 03 01 02 03 FF 00 00", {"01 02 03 00"}, {8}},
        RowsCase{"AbsoluteFillsRow", false, "00 04 01 02 03 04 0A 0B", {"01 02 03 04"}, {8}},
        RowsCase{
            "AbsoluteCutStillPadded", false, "00 05 01 02 03 04 05 FF 00", {"01 02 03 04"}, {9}},
        RowsCase{"EndOfBitmapRemembered",
                 false,
                 "02 07 00 01",
                 {"07 07 00 00", "00 00 00 00", "00 00 00 00"},
                 {4, 4, 4}},
        RowsCase{"DeltaWithinRow", false, "01 07 00 02 02 00 01 08 00 00", {"07 00 00 08"}, {10}},
        RowsCase{"DeltaRightClipped", false, "01 07 00 02 FF 00 00 00", {"07 00 00 00"}, {8}},
        RowsCase{"DeltaUp",
                 false,
                 "01 07 00 02 01 03 01 09 00 00",
                 {"07 00 00 00", "00 00 00 00", "00 00 00 00", "00 00 09 00"},
                 {6, 6, 6, 10}},
        RowsCase{"FullRowThenEndOfLine",
                 false,
                 "04 07 00 00 01 05 00 00",
                 {"07 07 07 07", "05 00 00 00"},
                 {4, 8}},
        RowsCase{
            "FullRowThenEndOfBitmap", false, "04 07 00 01", {"07 07 07 07", "00 00 00 00"}, {4, 4}},
        RowsCase{"FullRowThenDeltaUp",
                 false,
                 "04 07 00 02 03 02 01 05 00 00",
                 {"07 07 07 07", "00 00 00 00", "05 00 00 00"},
                 {6, 6, 10}},
        RowsCase{"FullRowThenFlatDelta",
                 false,
                 "04 07 00 02 03 00 00 00 01 05 00 00",
                 {"07 07 07 07", "05 00 00 00"},
                 {8, 12}},
        RowsCase{"FullRowThenAbsoluteDropped",
                 false,
                 "04 07 00 03 01 05 00 00",
                 {"07 07 07 07", "05 00 00 00"},
                 {4, 8}}),
    [](const testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

// Each run starts with its high nibble, whatever nibble of the row it lands on: 03 12 then 03 34
// gives pixels 1 2 1 3 4 3, packed as 12 13 43. Padding of absolute runs goes by data bytes, not
// pixels: four pixels take 2 bytes and no pad, five take 3 bytes and a pad. In
// AbsoluteAtLowNibbleFills one pixel is already set, so only seven of the eight fit and the final
// 8 is lost.
INSTANTIATE_TEST_SUITE_P(
    Rle4, RleRowsTest,
    testing::Values(
        RowsCase{"RunFillsRow", true, "08 12 00 00", {"12 12 12 12"}, {4}},
        RowsCase{"RunsRestartAtHighNibble", true, "03 12 03 34 00 00", {"12 13 43 00"}, {6}},
        RowsCase{"OddRun", true, "05 AB 00 00", {"AB AB A0 00"}, {4}},
        RowsCase{
            "LongRunCut", true, "0A CD 77 88 02 12 00 00", {"CD CD CD CD", "12 00 00 00"}, {4, 8}},
        RowsCase{"AbsoluteThreeDropsLowNibble", true, "00 03 12 3F 00 00", {"12 30 00 00"}, {6}},
        RowsCase{"AbsoluteFour", true, "00 04 12 34 00 00", {"12 34 00 00"}, {6}},
        RowsCase{"AbsoluteFivePadded", true, "00 05 12 34 50 FF 00 00", {"12 34 50 00"}, {8}},
        RowsCase{"AbsoluteSixPadded", true, "00 06 12 34 56 FF 00 00", {"12 34 56 00"}, {8}},
        RowsCase{"AbsoluteAtLowNibble", true, "01 70 00 03 12 30 00 00", {"71 23 00 00"}, {8}},
        RowsCase{"AbsoluteAtLowNibbleFills",
                 true,
                 "01 70 00 08 12 34 56 78 AA BB",
                 {"71 23 45 67"},
                 {10}},
        RowsCase{
            "AbsoluteCutStillPadded", true, "00 09 12 34 56 78 90 FF AA", {"12 34 56 78"}, {9}},
        RowsCase{"FirstCodeEscape", true, "00 00", {"00 00 00 00"}, {2}},
        RowsCase{"DeltaWithinRow", true, "01 70 00 02 02 00 02 12 00 00", {"70 01 20 00"}, {10}},
        RowsCase{"DeltaUp",
                 true,
                 "01 70 00 02 03 01 02 AB 00 00",
                 {"70 00 00 00", "00 00 AB 00"},
                 {6, 10}},
        RowsCase{"EndOfBitmapRemembered", true, "00 01", {"00 00 00 00", "00 00 00 00"}, {2, 2}},
        RowsCase{
            "FullRowThenEndOfBitmap", true, "08 12 00 01", {"12 12 12 12", "00 00 00 00"}, {4, 4}}),
    [](const testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

TEST(RleDecodeTest, LongAbsoluteRunAcrossRefills) {
    std::vector<uint8_t> input = {0x00, 0xFF};
    for (int i = 0; i < 255; ++i)
        input.push_back(static_cast<uint8_t>(i + 1));
    // 0xEE pads the odd count of 255 to an even number of bytes. If it were not skipped, it would
    // be taken as the count of a run.
    input.insert(input.end(), {0xEE, 0x00, 0x00});
    // 0 puts no limit on a read; 1 and 7 make the absolute run span many refills, and 7 does not
    // divide the input evenly.
    for (int32_t chunk : {0, 1, 7}) {
        Decoder decoder(input, 300, false);
        decoder.stream.SetReadChunk(chunk);
        std::vector<uint8_t> row = decoder.Next();
        for (int i = 0; i < 255; ++i)
            ASSERT_EQ(row[i], i + 1);
        for (int i = 255; i < 300; ++i)
            ASSERT_EQ(row[i], 0);
        // 2 bytes of escape and count, 255 of data, 1 of padding and 2 for the end of line make
        // 260.
        EXPECT_EQ(decoder.Taken(), 260u);
    }
}

// The first row uses four bytes; the second finds the count 03 but no value after it.
TEST(RleDecodeTest, EndOfDataThrowsAndLeavesTheBufferMarked) {
    Decoder decoder(Hex("02 07 00 00 03"), 4, false);
    decoder.Next();
    EXPECT_THROW(decoder.Next(), RleEndOfData);
    // A buffer that is merely used up has bufferPos equal to bufferFill. A position beyond the
    // fill is the mark that the input has ended.
    EXPECT_EQ(decoder.state.bufferPos, 1);
    EXPECT_EQ(decoder.state.bufferFill, 0);
    EXPECT_EQ(decoder.row[kGuard], 0);           // the row was cleared before the input ran out
    EXPECT_THROW(decoder.Next(), RleEndOfData);  // and it stays out
}

// The first stream call throws, which is the first refill. The decoder must let that exception out
// as it is, not turn it into RleEndOfData.
TEST(RleDecodeTest, StreamExceptionPassesThrough) {
    Decoder decoder(Hex("02 07 00 00"), 4, true);
    decoder.stream.InjectFault(1, MemoryStream::Fault::Throw);
    EXPECT_THROW(decoder.Next(), StreamExceptionInside);
}

TEST(RleDecodeTest, StreamExceptionLeavesTheInputAsItWas) {
    Decoder decoder(Hex("02 07 00 00 02 08 00 01"), 4, false);
    decoder.stream.SetReadChunk(4);  // one row per refill
    ASSERT_EQ(decoder.Next()[0], 7);
    // Faults are numbered by stream call since the stream was made, so calls() + 1 is the very
    // next one. The first refill held just the first row's 4 bytes, so the second row has to call
    // the stream at once.
    decoder.stream.InjectFault(decoder.stream.calls() + 1, MemoryStream::Fault::Throw);
    EXPECT_THROW(decoder.Next(), StreamExceptionInside);
    // Position and fill still say "used up", not "ended", which is what lets the next call try the
    // refill again.
    EXPECT_EQ(decoder.state.bufferPos, 4);
    EXPECT_EQ(decoder.state.bufferFill, 4);
    EXPECT_EQ(decoder.Next()[0], 8);  // refilled once the stream works again, nothing stale
}

// Arbitrary input never makes either decoder write outside its row.
TEST(RleDecodeTest, GarbageStaysInsideTheRow) {
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. The fixed start gives the same inputs on each run.
        return static_cast<uint8_t>(x >> 24);
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> input(64 + round * 4);
        for (auto& b : input) {
            // Mostly escapes and short counts, so that every path is taken.
            uint8_t r = next();
            b = r < 96 ? 0 : (r < 160 ? static_cast<uint8_t>(r & 7) : next());
        }
        // Row sizes cycle through 4, 8, 12, 16 and 20 bytes, and odd rounds take RLE-4. As 5 and 2
        // share no factor, each size meets both decoders.
        const uint32_t rowBytes = 4 * (1 + round % 5);
        Decoder decoder(input, rowBytes, round % 2 == 1);
        // Running out of input is an expected end here; the guards must hold then too. Another
        // exception would fail the test.
        try {
            for (int call = 0; call < 64; ++call) {
                decoder.Next();
                ASSERT_TRUE(decoder.GuardsIntact()) << "round " << round << " call " << call;
            }
        } catch (const RleEndOfData&) {
            ASSERT_TRUE(decoder.GuardsIntact()) << "round " << round;
        }
    }
}

// ----- through the module ---------------------------------------------------------------------

std::vector<uint8_t> RleFile(bool rle4, uint32_t width, uint32_t height,
                             const std::vector<uint8_t>& codes) {
    // Compression 2 goes with 4 bits and 1 with 8. The codes go in as the pixel data unchanged, so
    // a test can also build files whose codes stop short.
    return BmpBuilder::Windows(static_cast<int32_t>(width), static_cast<int32_t>(height),
                               rle4 ? 4 : 8, rle4 ? 2 : 1)
        .DistinctPalette(rle4 ? 16 : 256)
        .Pixels(codes)
        .Build();
}

// Codes of a picture with runs, absolute runs, deltas and odd lengths, and some plain garbage.
std::vector<uint8_t> MixedCodes(uint32_t seed, uint32_t rows, bool garbage) {
    uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<uint8_t>(x >> 24);
    };
    std::vector<uint8_t> codes;
    for (uint32_t y = 0; y < rows; ++y) {
        for (int k = 0; k < 6; ++k) {
            uint8_t kind = next() % 4;
            if (garbage || kind == 0) {
                codes.push_back(next());
                codes.push_back(next());
            } else if (kind == 1) {
                // Counts of 3 to 42: after a zero byte, 0, 1 and 2 mean end of line, end of bitmap
                // and delta, so an absolute run cannot be shorter than 3.
                uint8_t n = static_cast<uint8_t>(3 + next() % 40);
                codes.push_back(0);
                codes.push_back(n);
                for (int i = 0; i < n; ++i)
                    codes.push_back(next());
                if (n & 1) codes.push_back(0);
            } else if (kind == 2 && k == 3) {
                // Right by 0 to 4 and never up, so the delta stays in its row. Kind 2 at another k
                // falls through to the plain run below.
                codes.insert(codes.end(), {0, 2, static_cast<uint8_t>(next() % 5), 0});
            } else {
                // At least 1, since a count of 0 would turn the pair into an escape.
                codes.push_back(static_cast<uint8_t>(1 + next() % 30));
                codes.push_back(next());
            }
        }
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    return codes;
}

struct ChunkCase {
    const char* name;
    bool rle4;
    bool garbage;
};

class RleChunkTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(RleChunkTest, RowsDoNotDependOnHowTheStreamSplitsItsData) {
    const ChunkCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // A width of 61 is not a multiple of 4, so stored rows have padding: 64 bytes in RLE-8 and
        // 32 in RLE-4.
        std::vector<uint8_t> file = RleFile(c.rle4, 61, 40, MixedCodes(seed, 40, c.garbage));
        MemoryStream whole(file);
        PassResult a = ReadPass(whole);
        MemoryStream bytewise(file);
        PassResult b = ReadPass(bytewise, BandOrder::FileOrder, kFill,
                                [&bytewise] { bytewise.SetReadChunk(1); });
        ASSERT_EQ(a.headerStatus, CONV_OK);
        ASSERT_EQ(b.headerStatus, CONV_OK);
        // Garbage may fail the band, but then both reads must fail alike and at the same row.
        EXPECT_EQ(a.bandStatus, b.bandStatus) << "seed " << seed;
        EXPECT_EQ(a.failedRow, b.failedRow) << "seed " << seed;
        EXPECT_EQ(a.rows, b.rows) << "seed " << seed;
        if (!c.garbage) {
            EXPECT_EQ(a.bandStatus, CONV_OK) << "seed " << seed;
        }
        // Shows that the one-byte limit really took effect; otherwise the two passes would be the
        // same read done twice.
        EXPECT_GT(bytewise.reads(), whole.reads());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RleChunkTest,
    testing::Values(ChunkCase{"Rle8", false, false}, ChunkCase{"Rle4", true, false},
                    ChunkCase{"Rle8Garbage", false, true}, ChunkCase{"Rle4Garbage", true, true}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(RleBandTest, RowsComeBottomUpWhateverTheBandFieldsSay) {
    // Three rows: bottom 1s, middle 2s, top 3s; the host's band fields are nonsense.
    auto file = RleFile(false, 4, 3, Hex("04 01 00 00 04 02 00 00 04 03 00 00 00 01"));
    MemoryStream stream(file);
    std::array<uint8_t, 768> palette{};
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = palette.data();
    ASSERT_EQ(Read().readHeader(&desc, 0, 0), CONV_OK);
    // Room for all three rows that bandRows claims, so that a decoder believing it would overwrite
    // the fill at band[4].
    std::vector<uint8_t> band(3 * 4, kFill);
    for (uint8_t expected : {1, 2, 3}) {
        // Set again before each call, so that nothing readBand may store there reaches the next
        // one.
        desc.bandFirstRow = 0;
        desc.bandRows = 3;
        ASSERT_EQ(Read().readBand(&desc, band.data()), CONV_OK);
        EXPECT_EQ(band[0], expected);
        EXPECT_EQ(band[3], expected);
        EXPECT_EQ(band[4], kFill);  // only the first row of the buffer is written
    }
    Read().cleanUp(&desc);
}

TEST(RleBandTest, DataEndingEarlyFailsTheBand) {
    // The codes hold just the bottom row of three, row 2 counted from the top, so the next one up,
    // row 1, is the one that fails.
    PassResult r = ReadBytes(RleFile(true, 8, 3, Hex("08 12 00 00")));
    ASSERT_EQ(r.headerStatus, CONV_OK);
    EXPECT_EQ(r.bandStatus, CONV_ERR_READ);
    EXPECT_EQ(r.failedRow, 1u);
}

TEST(RleBandTest, EndOfBitmapEndsThePictureWithoutReading) {
    // The bottom row is 09 09 00 00; the other four get zeros from the remembered end of bitmap,
    // so the count of reads does not grow with them.
    MemoryStream stream(RleFile(false, 4, 5, Hex("02 09 00 01")));
    PassResult r = ReadPass(stream);
    ASSERT_EQ(r.bandStatus, CONV_OK);
    EXPECT_EQ(r.Row(4)[0], 9);
    EXPECT_EQ(r.Row(4)[2], 0);
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(r.Row(y)[0], 0) << y;
    EXPECT_EQ(stream.reads(), 1 + 1 + 1 + 256 + 1);  // headers, palette, one refill
}

TEST(RleBandTest, ThrowingStreamIsCaughtByTheBand) {
    MemoryStream stream(RleFile(false, 4, 2, Hex("04 01 00 00 04 02 00 01")));
    // The fault is set from the hook, once the header has been read, so it hits the first refill
    // of the band. Rows come bottom-up, so the first row of two is row 1.
    PassResult r = ReadPass(stream, BandOrder::FileOrder, kFill, [&stream] {
        stream.InjectFault(stream.calls() + 1, MemoryStream::Fault::Throw);
    });
    EXPECT_EQ(r.bandStatus, CONV_ERR_READ);
    EXPECT_EQ(r.failedRow, 1u);
}

// ----- long rows: the fast paths against a model --------------------------------------------

// Codes for `rows` rows of `rowBytes` bytes, and the rows they must give: runs and absolute runs
// of every length, short and long, deltas within the row, rows ended by their end of line or
// filled exactly. RLE-4 runs of odd length make later codes start at a low nibble. With
// `cutRuns`, a run may pass the end of a row that is filled exactly, and is cut there.
struct ModelPicture {
    std::vector<uint8_t> codes;
    std::vector<std::vector<uint8_t>> rows;
};

// Works on one byte per pixel, even for RLE-4: each code is appended and its effect drawn into the
// pixels in the same step, and the row is packed into nibbles only at its end. That keeps the
// model free of the nibble handling it is there to check.
ModelPicture MakeModelPicture(uint32_t seed, bool rle4, uint32_t rowBytes, uint32_t rows,
                              bool cutRuns = false) {
    uint32_t x = seed;
    auto next = [&x](uint32_t below) {
        x = x * 1664525u + 1013904223u;
        // Gives 0 to below - 1, so below must not be 0. The weak low bits are shifted out first.
        return (x >> 8) % below;
    };
    const uint32_t rowPixels = rle4 ? 2 * rowBytes : rowBytes;
    ModelPicture picture;
    for (uint32_t y = 0; y < rows; ++y) {
        std::vector<uint8_t> pixels(rowPixels, 0);
        uint32_t col = 0;
        // Rows that end early end by their end of line; the others are filled exactly.
        const uint32_t end = next(3) == 0 ? rowPixels - next(rowPixels / 2) : rowPixels;
        // col is the next pixel to draw, and lengths are clipped so that it never passes end. A
        // row that ends early still has more than half its pixels covered; the rest stay zero.
        while (col < end) {
            const uint32_t left = end - col;
            const uint32_t kind = next(8);
            // Lengths mostly short, some past every fast path's step.
            uint32_t n = 1 + (next(4) == 0 ? next(255) : next(20));
            if (kind < 3) {  // a run
                // The code may claim more than the model draws: with 5 pixels left and n = 20, it
                // says 20 and only 5 are drawn. This is allowed only where end is the true end of
                // the row, as elsewhere the surplus would appear as pixels after end.
                const uint32_t count = cutRuns && end == rowPixels ? n : std::min(n, left);
                n = std::min(n, left);
                const uint8_t value = static_cast<uint8_t>(next(256));
                picture.codes.push_back(static_cast<uint8_t>(count));
                picture.codes.push_back(value);
                for (uint32_t i = 0; i < n; ++i)
                    pixels[col + i] = rle4 ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
            } else if (kind < 7 && left >= 3) {  // an absolute run
                // Never below 3, which is why the branch needs left >= 3, and never above 255, the
                // most one count byte holds.
                n = std::clamp<uint32_t>(n, 3, std::min<uint32_t>(left, 255));
                const uint32_t bytes = rle4 ? (n + 1) / 2 : n;
                picture.codes.push_back(0);
                picture.codes.push_back(static_cast<uint8_t>(n));
                for (uint32_t i = 0; i < bytes; ++i)
                    picture.codes.push_back(static_cast<uint8_t>(next(256)));
                // Taken only after the last data byte is in, because push_back may move the
                // vector. The pad is added after the pointer's last use for the same reason.
                const uint8_t* data = &picture.codes[picture.codes.size() - bytes];
                for (uint32_t i = 0; i < n; ++i)
                    pixels[col + i] =
                        rle4 ? (i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F) : data[i];
                if (bytes % 2 != 0) picture.codes.push_back(0x5A);  // pad
            } else if (left >= 2) {                                 // a delta right, within the row
                // Stops at least one pixel short of end, so another code always follows the delta:
                // with 8 left, n = 20 becomes 7.
                n = std::min(n, left - 1);
                picture.codes.insert(picture.codes.end(), {0, 2, static_cast<uint8_t>(n), 0});
            } else {
                // One pixel left and no run drawn: neither an absolute run nor a delta fits, so
                // draw again without moving. A kind below 3 ends this.
                continue;
            }
            col += n;
        }
        // Full rows get an end of line too. The decoder takes it in the same call that filled the
        // row, so one call still matches one row.
        picture.codes.insert(picture.codes.end(), {0, 0});
        std::vector<uint8_t> row(rowBytes, 0);
        for (uint32_t p = 0; p < rowPixels; ++p) {
            if (rle4) {
                // Even pixels go to the high nibble and odd ones to the low, joined with OR
                // because two pixels share the byte.
                row[p / 2] =
                    static_cast<uint8_t>(row[p / 2] | (p % 2 == 0 ? pixels[p] << 4 : pixels[p]));
            } else {
                row[p] = pixels[p];
            }
        }
        picture.rows.push_back(row);
    }
    picture.codes.insert(picture.codes.end(), {0, 1});
    return picture;
}

struct ModelCase {
    const char* name;
    bool rle4;
    uint32_t rowBytes;
    int32_t chunk;  // bytes per Read, 0: all the stream can give
    bool cutRuns = false;
};

// GoogleTest finds this by its name and prints the case with it, in place of a dump of the
// struct's bytes.
void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class RleModelTest : public testing::TestWithParam<ModelCase> {};

TEST_P(RleModelTest, LongRowsMatchTheModel) {
    const ModelCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ModelPicture picture = MakeModelPicture(seed, c.rle4, c.rowBytes, 24, c.cutRuns);
        Decoder decoder(picture.codes, c.rowBytes, c.rle4);
        decoder.stream.SetReadChunk(c.chunk);
        for (std::size_t y = 0; y < picture.rows.size(); ++y) {
            ASSERT_EQ(decoder.Next(), picture.rows[y]) << "seed " << seed << " row " << y;
            ASSERT_TRUE(decoder.GuardsIntact()) << "seed " << seed << " row " << y;
        }
        // All but the closing 00 01, which no row needed: a decoder that took codes beyond its
        // row's end of line would fail here.
        EXPECT_EQ(decoder.Taken(), picture.codes.size() - 2) << "seed " << seed;
    }
}

// The RLE-4 rows of 350 bytes have as many pixels as the RLE-8 rows of 700. Narrow rows, 20 and 12
// bytes, keep the decoder close to the row's end, while bytewise reads make it refill for each
// byte.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RleModelTest,
    testing::Values(ModelCase{"Rle8Whole", false, 700, 0}, ModelCase{"Rle8Bytewise", false, 700, 1},
                    ModelCase{"Rle8Chunk61", false, 700, 61}, ModelCase{"Rle8Narrow", false, 20, 0},
                    ModelCase{"Rle4Whole", true, 350, 0}, ModelCase{"Rle4Bytewise", true, 350, 1},
                    ModelCase{"Rle4Chunk61", true, 350, 61}, ModelCase{"Rle4Narrow", true, 12, 0},
                    // Refills that leave less than a fast step in the buffer now and then, rows of
                    // about one step, and runs cut in the last step of the row.
                    ModelCase{"Rle8Chunk100", false, 700, 100},
                    ModelCase{"Rle8Row64", false, 64, 0},
                    ModelCase{"Rle8Row129Chunk67", false, 129, 67},
                    ModelCase{"Rle8CutRuns", false, 300, 0, true},
                    ModelCase{"Rle8CutRunsChunk90", false, 300, 90, true},
                    ModelCase{"Rle4Chunk150", true, 350, 150},
                    ModelCase{"Rle4Row128", true, 128, 0},
                    ModelCase{"Rle4Row129Chunk131", true, 129, 131},
                    ModelCase{"Rle4CutRuns", true, 200, 0, true},
                    ModelCase{"Rle4CutRunsChunk170", true, 200, 170, true}),
    [](const testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

// A failure clears the rest of the row: scratch written ahead of the decoded pixels never shows.
TEST(RleDecodeTest, FailureAfterShortRunsLeavesZerosBehindThem) {
    for (bool rle4 : {false, true}) {
        // Runs of one pixel far from the row's end, then the input ends.
        Decoder decoder(Hex("01 70 01 80 01 90"), 64, rle4);
        EXPECT_THROW(decoder.Next(), RleEndOfData);
        // The call threw, so no row was returned; the bytes are taken from the decoder's own
        // storage between the guards.
        std::vector<uint8_t> row(decoder.row.begin() + kGuard, decoder.row.end() - kGuard);
        // Single pixels 7, 8 and 9 share bytes in RLE-4 and give 78 90; in RLE-8 each run is a
        // whole byte. The remaining bytes up to 64 must be zero, not the 0xCC they held before the
        // call.
        std::vector<uint8_t> expected = rle4 ? Hex("78 90") : Hex("70 80 90");
        expected.resize(64, 0);
        EXPECT_EQ(row, expected) << (rle4 ? "RLE-4" : "RLE-8");
        EXPECT_TRUE(decoder.GuardsIntact());
    }
}

}  // namespace
}  // namespace tavrin::test
