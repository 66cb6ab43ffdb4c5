// The read fuzzer's stop rules (fuzz/band_stop.h): every band of a cut file is read, and each
// band after the one where the rule holds does the same work as that one: the same status, the
// same bytes in its buffer, the same stream calls, and in an RLE file the same carried state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/band_stop.h"
#include "tests/bmpread/read_pass.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/memory_stream.h"

namespace tavrin::test {
namespace {

struct StopCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t readChunk = 0;  // bytes per Read after the set-up, 0: all
    int faultCall = 0;      // a call that fails after the set-up, 0: none
    bool topFirst = false;  // bands in any order: the top band first
};

constexpr uint8_t kFill = 0xA5;

struct BandRecord {
    int32_t status;
    fuzz::CarriedState carried;
    int calls;  // stream calls the band made
    std::vector<uint8_t> bytes;

    // Stored bands carry nothing: each seeks to its own rows. The last band of a picture may
    // be shorter: then both must have left their buffers as they were.
    bool Repeats(const BandRecord& other, bool carries) const {
        return status == other.status && (!carries || carried == other.carried) &&
               calls == other.calls && (bytes == other.bytes || (Untouched() && other.Untouched()));
    }
    bool Untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kFill; });
    }
};

std::vector<uint8_t> RleFile(int32_t width, int32_t height, bool rle4, std::vector<uint8_t> codes) {
    return BmpBuilder::Windows(width, height, rle4 ? 4 : 8, rle4 ? 2 : 1)
        .DistinctPalette(rle4 ? 16 : 256)
        .Pixels(std::move(codes))
        .Build();
}

// Codes for `rows` rows of an RLE-8 picture `width` wide: one run and an end of line each.
std::vector<uint8_t> Rle8Rows(uint32_t rows, uint8_t width) {
    std::vector<uint8_t> codes;
    for (uint32_t y = 0; y < rows; ++y) {
        codes.insert(codes.end(), {width, static_cast<uint8_t>(y), 0, 0});
    }
    return codes;
}

class BandStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(BandStopTest, LaterBandsRepeatTheWorkOfTheBandWhereTheRuleHolds) {
    const StopCase& c = GetParam();
    const ReadExports& rd = Read();
    MemoryStream stream(c.file);
    std::vector<uint8_t> palette(768);
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = palette.data();
    ASSERT_EQ(rd.readHeader(&desc, 0, 0), CONV_OK);
    rd.setupReading(&desc);
    const auto& state = *static_cast<const BmpReadState*>(desc.filterState);
    const bool carries = fuzz::CarriesState(state);
    const bool topFirst = c.topFirst && desc.accessMode == 3;
    const uint32_t bandHeight = desc.accessMode == 3 ? desc.bandHeight : 1;
    const uint32_t bands = (desc.height + bandHeight - 1) / bandHeight;
    if (c.readChunk != 0) stream.SetReadChunk(c.readChunk);
    const int fault = c.faultCall == 0 ? 0 : stream.calls() + c.faultCall;
    if (fault != 0) stream.InjectFault(fault, MemoryStream::Fault::Fail);

    std::vector<BandRecord> records;
    fuzz::BandStop stop, naive;
    int stopAt = -1, naiveAt = -1;
    for (uint32_t i = 0; i < bands; ++i) {
        const uint32_t bottom = desc.height - (topFirst ? bands - 1 - i : i) * bandHeight;
        const uint32_t rows = std::min(bottom, bandHeight);
        desc.bandFirstRow = bottom - 1;
        desc.bandRows = rows;
        std::vector<uint8_t> band(static_cast<std::size_t>(rows) * desc.rowBytes, kFill);
        const int before = stream.calls();
        const int32_t status = rd.readBand(&desc, band.data());
        records.push_back(
            {status, fuzz::Carried(state, stream.position()), stream.calls() - before, band});
        if (status == CONV_OK) {
            stop.Succeeded();
            naive.Succeeded();
            continue;
        }
        const bool atEnd = stream.position() >= c.file.size();
        const bool faultAhead = fault != 0 && stream.calls() < fault;
        const uint64_t start = fuzz::StoredBandStart(state, desc.bandFirstRow, rows);
        const bool inFileOrder = state.topDown == topFirst;
        const bool holds =
            carries ? stop.Failed(state, stream.position(), atEnd, faultAhead)
                    : fuzz::LaterStoredBandsRepeat(inFileOrder, start, c.file.size(), faultAhead);
        const bool naiveHolds =
            carries ? naive.Failed(state, stream.position(), atEnd, false)
                    : fuzz::LaterStoredBandsRepeat(inFileOrder, start, c.file.size(), false);
        if (holds && stopAt < 0) stopAt = i;
        if (naiveHolds && naiveAt < 0) naiveAt = i;
    }
    rd.cleanUp(&desc);

    // The rule holds before the last band, so that bands are left out, and all of those repeat.
    ASSERT_GE(stopAt, 0);
    ASSERT_LT(stopAt + 1, static_cast<int>(records.size()));
    EXPECT_NE(records[stopAt].status, CONV_OK);
    for (std::size_t j = stopAt + 1; j < records.size(); ++j) {
        EXPECT_TRUE(records[j].Repeats(records[stopAt], carries))
            << "band " << j << " differs from band " << stopAt;
    }
    if (fault != 0) {
        // Without the fault's condition the rule would stop before a band that differs.
        ASSERT_GE(naiveAt, 0);
        EXPECT_LT(naiveAt, stopAt);
        bool differs = false;
        for (std::size_t j = naiveAt + 1; j < records.size(); ++j)
            differs = differs || !records[j].Repeats(records[naiveAt], carries);
        EXPECT_TRUE(differs);
    }
}

std::vector<uint8_t> Cut(std::vector<uint8_t> codes, std::size_t keep) {
    codes.resize(keep);
    return codes;
}

// A file whose pixel data are cut after `keep` bytes.
std::vector<uint8_t> CutStored(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                               std::size_t keep) {
    BmpBuilder b = BmpBuilder::Windows(width, height, bits, compression);
    if (bits <= 8) b.DistinctPalette(1u << bits);
    if (compression == 3) b.Masks(0xF800, 0x07E0, 0x001F);
    std::vector<uint8_t> pixels(keep);
    for (std::size_t i = 0; i < keep; ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    return b.Pixels(pixels).Build();
}

INSTANTIATE_TEST_SUITE_P(
    CutStoredFiles, BandStopTest,
    testing::Values(
        // One row per band in file order: 16-bit bit fields, 5000 rows, 40 of them there.
        StopCase{"BitFields16Tall", CutStored(3, 5000, 16, 3, 8 * 40 + 3)},
        // Bands of many rows from the bottom, and a top-down file from the top band.
        StopCase{"Uncompressed8Bottom", CutStored(1000, 400, 8, 0, 1000 * 70 + 11)},
        StopCase{"Uncompressed24TopDownTopFirst", CutStored(500, -300, 24, 0, 1500 * 50 + 5), 0, 0,
                 true},
        StopCase{"Uncompressed32Converted", CutStored(700, 300, 32, 0, 2800 * 20 + 1)},
        StopCase{"BitFields16Bytewise", CutStored(5, 900, 16, 3, 12 * 30 + 7), 1}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CutRleFiles, BandStopTest,
    testing::Values(
        StopCase{"Rle8CutMidCode", RleFile(3, 200, false, Cut(Rle8Rows(5, 3), 19))},
        StopCase{"Rle8NoCodesAtAll", RleFile(5, 64, false, {})},
        StopCase{"Rle8AbsoluteRunCut", RleFile(8, 100, false, {0, 6, 1, 2, 3})},
        // A delta 3 rows up, then nothing: rows still to come when the data end.
        StopCase{"Rle4DeltaThenNothing", RleFile(2, 300, true, {2, 0x12, 0, 0, 0, 2, 0, 3})},
        StopCase{"Rle8ByteByByte", RleFile(4, 150, false, Cut(Rle8Rows(20, 4), 61)), 1},
        // The fault fills the buffer with 4095 bytes that were never read: the old codes and zeros
        // (ends of line), which last some 2000 rows before the data end again.
        StopCase{"Rle8PastAFaultAhead", RleFile(3, 3000, false, Cut(Rle8Rows(5, 3), 20)), 0, 6}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::test
