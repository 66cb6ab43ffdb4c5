// The read fuzzer's stop rule (fuzz/band_stop.h): every band of a cut RLE file is read, and each
// band after the one where the rule holds does the same work as that one: the same status, the
// same bytes in its buffer, the same stream calls, the same carried state.
#include <gtest/gtest.h>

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
};

struct BandRecord {
    int32_t status;
    fuzz::CarriedState carried;
    int calls;  // stream calls the band made
    std::vector<uint8_t> bytes;

    bool operator==(const BandRecord& other) const {
        return status == other.status && carried == other.carried && calls == other.calls &&
               bytes == other.bytes;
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
    ASSERT_EQ(desc.accessMode, 2);  // one row per band, in file order
    const auto& state = *static_cast<const BmpReadState*>(desc.filterState);
    ASSERT_TRUE(fuzz::CarriesState(state));
    if (c.readChunk != 0) stream.SetReadChunk(c.readChunk);
    const int fault = c.faultCall == 0 ? 0 : stream.calls() + c.faultCall;
    if (fault != 0) stream.InjectFault(fault, MemoryStream::Fault::Fail);

    std::vector<BandRecord> records;
    fuzz::BandStop stop, naive;
    int stopAt = -1, naiveAt = -1;
    for (uint32_t i = 0; i < desc.height; ++i) {
        desc.bandFirstRow = desc.height - 1 - i;
        desc.bandRows = 1;
        std::vector<uint8_t> band(desc.rowBytes, 0xA5);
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
        if (stop.Failed(state, stream.position(), atEnd, faultAhead) && stopAt < 0) stopAt = i;
        if (naive.Failed(state, stream.position(), atEnd, false) && naiveAt < 0) naiveAt = i;
    }
    rd.cleanUp(&desc);

    // The rule holds before the last band, so that bands are left out, and all of those repeat.
    ASSERT_GE(stopAt, 0);
    ASSERT_LT(stopAt + 1, static_cast<int>(records.size()));
    EXPECT_NE(records[stopAt].status, CONV_OK);
    for (std::size_t j = stopAt + 1; j < records.size(); ++j) {
        EXPECT_TRUE(records[j] == records[stopAt])
            << "band " << j << " differs from band " << stopAt;
    }
    if (fault != 0) {
        // Without the fault's condition the rule would stop before a band that differs.
        ASSERT_GE(naiveAt, 0);
        EXPECT_LT(naiveAt, stopAt);
        bool differs = false;
        for (std::size_t j = naiveAt + 1; j < records.size(); ++j)
            differs = differs || !(records[j] == records[naiveAt]);
        EXPECT_TRUE(differs);
    }
}

std::vector<uint8_t> Cut(std::vector<uint8_t> codes, std::size_t keep) {
    codes.resize(keep);
    return codes;
}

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
