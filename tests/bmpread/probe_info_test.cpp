// RDCheckFile and RDGetImageInfo through the loaded module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/exports.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/host_raise.h"
#include "tests/support/memory_stream.h"
#include "tests/support/module_fixture.h"
#include "tests/support/texts.h"

namespace tavrin::test {
namespace {

// Tests the two exports a host can call before it reads a picture: the signature probe and the
// call that describes a BMP header. Files come from BmpBuilder, or from Bytes for short literals,
// and reach the module through a MemoryStream that can be told to fail or throw at a numbered
// call. For the description, each test first fills the record through MarkedInfo, so that
// untouched fields can be told from written ones. Success must fill only certain fields, and
// failure must leave the whole record as it was.
std::vector<uint8_t> Bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

struct CheckCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t expected;
};

// Only the first two bytes decide: a file of just "BM" answers 1 with no header behind it, while
// reversed or lower-case letters answer 0.
class CheckFileTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckFileTest, AnswersOneForTheSignatureOnly) {
    MemoryStream stream(GetParam().file);
    stream.Seek(7, 0, 0);  // the probe seeks to 0 itself
    EXPECT_EQ(Export<RDCheckFileFn>("RDCheckFile")(&stream, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckFileTest,
    testing::Values(CheckCase{"Empty", {}, 0}, CheckCase{"OneByte", Bytes("B"), 0},
                    CheckCase{"JustBM", Bytes("BM"), 1},
                    CheckCase{"FourteenBytes", Bytes("BM456789012345"), 1},
                    CheckCase{"Reversed", Bytes("MB456789012345"), 0},
                    CheckCase{"LowerCase", Bytes("bm456789012345"), 0},
                    CheckCase{"Windows8Bit", BmpBuilder::Windows(2, 2, 8).Build(), 1}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(CheckFileTest, ThrowingStreamAnswersZero) {
    auto check = Export<RDCheckFileFn>("RDCheckFile");
    // Without a fault these bytes answer 1, as the case JustBM shows, so a 0 here can come only
    // from the exception being caught.
    for (int call : {1, 2}) {
        MemoryStream stream(Bytes("BM"));
        stream.InjectFault(call, MemoryStream::Fault::Throw);
        EXPECT_EQ(check(&stream, 0), 0) << "throw at call " << call;
    }
}

// A record filled with a marker, so that every field the export leaves alone can be seen.
ConvImageInfo MarkedInfo() {
    ConvImageInfo info;
    // The fill comes first, since it would wipe the text copied below. It makes each untouched
    // 32-bit field read 0xA5A5A5A5.
    std::memset(&info, 0xA5, sizeof info);
    // A proper terminated string lets the tests compare compressionName as text even when the
    // export does not write it.
    std::strcpy(info.compressionName, "host text");
    return info;
}

#if defined(_WIN32)
// Both exports claim a Microsoft C++ IOStreamException at every stream call they make.
TEST(ProbeTest, MicrosoftStreamExceptionIsClaimed) {
    const std::vector<uint8_t> file = BmpBuilder::Windows(4, 4, 8).Build();
    auto check = Export<RDCheckFileFn>("RDCheckFile");
    auto info = Export<RDGetImageInfoFn>("RDGetImageInfo");
    // This clean pass sets the number of rounds: one for every stream call a successful
    // RDGetImageInfo makes.
    MemoryStream clean(file);
    ConvImageInfo record = MarkedInfo();
    ASSERT_EQ(info(&clean, 0, 0, &record), CONV_OK);
    for (int call = 1; call <= clean.calls(); ++call) {
        // The chain head and the count of destroyed objects are taken before the raise, so the
        // checks at the end of the round see only its effects.
        const void* chain = ExceptionChainHead();
        const int destroyed = MicrosoftObjectsDestroyed();
        MemoryStream stream(file);
        stream.InjectFault(call, RaiseMicrosoftStreamException);
        record = MarkedInfo();
        ConvImageInfo before = record;
        EXPECT_EQ(info(&stream, 0, 0, &record), CONV_ERR_READ) << "call " << call;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        // The signature probe is tested at its first two stream calls only; later call numbers
        // belong to the reading of the info header.
        if (call <= 2) {
            MemoryStream probe(file);
            probe.InjectFault(call, RaiseMicrosoftStreamException);
            EXPECT_EQ(check(&probe, 0), 0) << "call " << call;
        }
        // Each claimed exception must be destroyed exactly once. Rounds 1 and 2 raise one in each
        // export, which makes two; later rounds raise one in RDGetImageInfo alone.
        EXPECT_EQ(MicrosoftObjectsDestroyed(), destroyed + (call <= 2 ? 2 : 1));
        EXPECT_EQ(ExceptionChainHead(), chain);
    }
}
#endif

int32_t GetInfo(const std::vector<uint8_t>& file, ConvImageInfo* info) {
    MemoryStream stream(file);
    return Export<RDGetImageInfoFn>("RDGetImageInfo")(&stream, 0, 0, info);
}

// A header and the description expected for it. Here bitCount is the depth stored in the file, so
// 16 and 32 stay as they are instead of becoming 24 as in the read set-up, and a one-bit file has
// colorType 0 where the set-up announces 2.
struct InfoCase {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t width, height;
    uint16_t colorType, bitCount;
    const char* formatName;       // UTF-8
    const char* compressionName;  // UTF-8; "host text" when untouched
    uint16_t resolutionUnit;
    uint32_t xResolution, yResolution;  // 0xA5A5A5A5 when not written
};

// Four bytes of MarkedInfo's fill; the two must change together.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

class ImageInfoTest : public testing::TestWithParam<InfoCase> {};

TEST_P(ImageInfoTest, DescribesTheHeader) {
    const InfoCase& c = GetParam();
    ConvImageInfo info = MarkedInfo();
    ASSERT_EQ(GetInfo(c.file, &info), CONV_OK);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.colorType, c.colorType);
    EXPECT_EQ(info.bitCount, c.bitCount);
    // The expected names are UTF-8 in this source, so SystemText converts them before they are
    // compared with the module's narrow strings.
    EXPECT_EQ(std::string(info.formatName), SystemText(c.formatName));
    EXPECT_EQ(std::string(info.compressionName), SystemText(c.compressionName));
    EXPECT_EQ(info.resolutionUnit, c.resolutionUnit);
    EXPECT_EQ(info.xResolution, c.xResolution);
    EXPECT_EQ(info.yResolution, c.yResolution);
    // The host's bytes stay as they were.
    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_EQ(info.reserved0[i], 0xA5) << i;
    EXPECT_EQ(info.reserved208, kUntouched);
}

const char* const kWin = "Windows 비트맵";
const char* const kOs2 = "OS/2 비트맵";
// Must match the text MarkedInfo puts into compressionName, because finding it again is how a case
// shows that no compression name was written.
const char* const kHost = "host text";

// Some cases pin down number handling. Compression 0x10001 has 1 in its low 16 bits, so comparing
// only those would wrongly name it RLE-8. A resolution of -2835 counts as present; divided by 100
// it is -28, which is reported as its 16-bit pattern, 65536 - 28 = 65508, while 1 on the other
// axis gives 0. A width of 70000 would shrink to 4464 if cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Headers, ImageInfoTest,
    testing::Values(
        InfoCase{"OneBit", BmpBuilder::Windows(9, 3, 1).Build(), 9, 3, 0, 1, kWin, kHost, 0,
                 kUntouched, kUntouched},
        InfoCase{"FourBit", BmpBuilder::Windows(9, 3, 4).Build(), 9, 3, 2, 4, kWin, kHost, 0,
                 kUntouched, kUntouched},
        InfoCase{"Rle8", BmpBuilder::Windows(9, 3, 8, 1).Build(), 9, 3, 2, 8, kWin, "RLE-8 압축", 0,
                 kUntouched, kUntouched},
        InfoCase{"Rle4", BmpBuilder::Windows(9, 3, 4, 2).Build(), 9, 3, 2, 4, kWin, "RLE-4 압축", 0,
                 kUntouched, kUntouched},
        InfoCase{"BitFields16", BmpBuilder::Windows(9, 3, 16, 3).Build(), 9, 3, 3, 16, kWin, kHost,
                 0, kUntouched, kUntouched},
        InfoCase{"ThirtyTwo", BmpBuilder::Windows(9, 3, 32).Build(), 9, 3, 3, 32, kWin, kHost, 0,
                 kUntouched, kUntouched},
        // Described although the read set-up refuses it.
        InfoCase{"Rle8AtFourBitsAndTwoBits", BmpBuilder::Windows(9, 3, 2, 1).Build(), 9, 3, 2, 2,
                 kWin, "RLE-8 압축", 0, kUntouched, kUntouched},
        InfoCase{"CompressionHighBitsCount", BmpBuilder::Windows(9, 3, 8, 0x10001).Build(), 9, 3, 2,
                 8, kWin, kHost, 0, kUntouched, kUntouched},
        InfoCase{"Os2TwentyFour", BmpBuilder::Os2(7, 5, 24).Build(), 7, 5, 3, 24, kOs2, kHost, 0,
                 kUntouched, kUntouched},
        InfoCase{"ResolutionOneAxis", BmpBuilder::Windows(9, 3, 24).Resolution(2835, 0).Build(), 9,
                 3, 3, 24, kWin, kHost, 0, kUntouched, kUntouched},
        InfoCase{"Resolution", BmpBuilder::Windows(9, 3, 24).Resolution(2835, 2835).Build(), 9, 3,
                 3, 24, kWin, kHost, 3, 28, 28},
        InfoCase{"ResolutionLarge", BmpBuilder::Windows(9, 3, 24).Resolution(94488, 94488).Build(),
                 9, 3, 3, 24, kWin, kHost, 3, 944, 944},
        InfoCase{"ResolutionNegative", BmpBuilder::Windows(9, 3, 24).Resolution(-2835, 1).Build(),
                 9, 3, 3, 24, kWin, kHost, 3, 65508, 0},
        // True sizes: no 16-bit truncation, and a top-down height reported as its rows.
        InfoCase{"WideWidth", BmpBuilder::Windows(70000, 3, 24).Build(), 70000, 3, 3, 24, kWin,
                 kHost, 0, kUntouched, kUntouched},
        InfoCase{"TopDown", BmpBuilder::Windows(9, -10, 8).Build(), 9, 10, 2, 8, kWin, kHost, 0,
                 kUntouched, kUntouched}),
    [](const testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

struct InfoErrorCase {
    const char* name;
    std::vector<uint8_t> file;
    int throwAt;  // stream call that throws, 0 for none
    int32_t status;
};

class ImageInfoErrorTest : public testing::TestWithParam<InfoErrorCase> {};

// Comparing the whole record byte by byte catches a partial description, such as a width stored
// before a later read failed.
TEST_P(ImageInfoErrorTest, FailsWithoutTouchingTheRecord) {
    const InfoErrorCase& c = GetParam();
    MemoryStream stream(c.file);
    // Stream calls are numbered from 1, which leaves 0 free to mean that no fault is injected.
    if (c.throwAt > 0) stream.InjectFault(c.throwAt, MemoryStream::Fault::Throw);
    ConvImageInfo info = MarkedInfo();
    ConvImageInfo before = info;
    EXPECT_EQ(Export<RDGetImageInfoFn>("RDGetImageInfo")(&stream, 0, 0, &info), c.status);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// A missing signature gives CONV_ERR_NOT_BMP, and so does an empty file. Once the signature
// matches, a short or unsupported header gives CONV_ERR_READ. A throw gives CONV_ERR_READ as well,
// even at the first read, where the signature is not yet known.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageInfoErrorTest,
    testing::Values(
        InfoErrorCase{"Empty", {}, 0, CONV_ERR_NOT_BMP},
        InfoErrorCase{"FourteenBytes", Bytes("BM456789012345"), 0, CONV_ERR_READ},
        InfoErrorCase{"Reversed", Bytes("MB456789012345....................."), 0,
                      CONV_ERR_NOT_BMP},
        InfoErrorCase{"ShortInfoHeader",
                      [] {
                          auto f = BmpBuilder::Windows(4, 4, 8).Build();
                          // Keeps the 14-byte file header and 26 of the 40 info header bytes, so
                          // the signature passes and the read after it runs short.
                          f.resize(40);
                          return f;
                      }(),
                      0, CONV_ERR_READ},
        InfoErrorCase{"V4Header", BmpBuilder::Windows(4, 4, 8).InfoSize(108).Build(), 0,
                      CONV_ERR_READ},
        InfoErrorCase{"V5Header", BmpBuilder::Windows(4, 4, 8).InfoSize(124).Build(), 0,
                      CONV_ERR_READ},
        InfoErrorCase{"ThrowOnSeek", BmpBuilder::Windows(4, 4, 8).Build(), 1, CONV_ERR_READ},
        InfoErrorCase{"ThrowOnFirstRead", BmpBuilder::Windows(4, 4, 8).Build(), 2, CONV_ERR_READ},
        InfoErrorCase{"ThrowOnInfoHeader", BmpBuilder::Windows(4, 4, 8).Build(), 5, CONV_ERR_READ}),
    [](const testing::TestParamInfo<InfoErrorCase>& info) { return info.param.name; });

TEST(ImageInfoTest, FailedSeekToStartIsAReadError) {
    MemoryStream stream(BmpBuilder::Windows(4, 4, 8).Build());
    // The Fail fault differs from the Throw used above: the first call, the seek to the start, has
    // to be noticed as failed without an exception. The file itself is valid, so ignoring that
    // failure would end in CONV_OK.
    stream.InjectFault(1, MemoryStream::Fault::Fail);
    ConvImageInfo info = MarkedInfo();
    EXPECT_EQ(Export<RDGetImageInfoFn>("RDGetImageInfo")(&stream, 0, 0, &info), CONV_ERR_READ);
}

}  // namespace
}  // namespace tavrin::test
