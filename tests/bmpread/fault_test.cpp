// A stream that fails or throws at any one call of a whole read pass: the pass answers a listed
// status, cleans up, and (under the sanitizers) leaks nothing.
#include <gtest/gtest.h>

#include <vector>

#include "tests/bmpread/read_pass.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/host_raise.h"
#include "tests/support/memory_stream.h"

namespace tavrin::test {
namespace {

struct KindCase {
    const char* name;
    std::vector<uint8_t> file;
};

std::vector<uint8_t> Filled(std::size_t size, uint8_t value) {
    return std::vector<uint8_t>(size, value);
}

class FaultTest : public testing::TestWithParam<KindCase> {};

TEST_P(FaultTest, EveryCallOfThePass) {
    MemoryStream clean(GetParam().file);
    PassResult reference = ReadPass(clean);
    ASSERT_EQ(reference.headerStatus, CONV_OK);
    ASSERT_EQ(reference.bandStatus, CONV_OK);
    const int calls = clean.calls();
    ASSERT_GT(calls, 3);
    for (MemoryStream::Fault fault : {MemoryStream::Fault::Fail, MemoryStream::Fault::Throw}) {
        for (int k = 1; k <= calls; ++k) {
            MemoryStream stream(GetParam().file);
            stream.InjectFault(k, fault);
            PassResult r = ReadPass(stream);
            SCOPED_TRACE(testing::Message()
                         << (fault == MemoryStream::Fault::Throw ? "throw" : "fail") << " at call "
                         << k << " of " << calls);
            EXPECT_TRUE(r.headerStatus == CONV_OK || r.headerStatus == CONV_ERR_NOT_BMP ||
                        r.headerStatus == CONV_ERR_READ)
                << r.headerStatus;
            EXPECT_TRUE(r.bandStatus == CONV_OK || r.bandStatus == CONV_ERR_READ) << r.bandStatus;
            if (fault == MemoryStream::Fault::Throw) {
                // A throw is never swallowed into success.
                EXPECT_TRUE(r.headerStatus != CONV_OK || r.bandStatus != CONV_OK);
            }
            if (r.headerStatus == CONV_OK) {
                EXPECT_EQ(r.desc.filterState, nullptr);
            }
            EXPECT_TRUE(r.chainIntact);
        }
    }
}

#if defined(_WIN32)
struct RaiseKind {
    const char* name;
    void (*raise)();
};

// A host built with Microsoft's compiler throws its IOStreamException as a structured exception:
// every export claims it, the thrown object is destroyed once, and the exception chain is as it
// was after every call.
TEST_P(FaultTest, EveryCallRaisingAsAMicrosoftHost) {
    MemoryStream clean(GetParam().file);
    ASSERT_EQ(ReadPass(clean).bandStatus, CONV_OK);
    const int calls = clean.calls();
    for (RaiseKind kind : {RaiseKind{"IOStreamException", RaiseMicrosoftStreamException},
                           RaiseKind{"derived class", RaiseMicrosoftDerivedStreamException}}) {
        for (int k = 1; k <= calls; ++k) {
            MemoryStream stream(GetParam().file);
            stream.InjectFault(k, kind.raise);
            const int destroyed = MicrosoftObjectsDestroyed();
            PassResult r = ReadPass(stream);
            SCOPED_TRACE(testing::Message() << kind.name << " at call " << k << " of " << calls);
            EXPECT_TRUE(r.headerStatus == CONV_ERR_NOT_BMP || r.headerStatus == CONV_ERR_READ ||
                        (r.headerStatus == CONV_OK && r.bandStatus == CONV_ERR_READ))
                << r.headerStatus << " " << r.bandStatus;
            EXPECT_EQ(stream.calls(), k);  // the pass stopped at the raising call
            EXPECT_EQ(MicrosoftObjectsDestroyed(), destroyed + 1);
            EXPECT_TRUE(r.chainIntact);
        }
    }
}

// Band reading claims every exception of any kind, not only the stream's.
TEST_P(FaultTest, BandCallsRaisingAnythingAnswerReadError) {
    MemoryStream clean(GetParam().file);
    int headerCalls = 0;
    ReadPass(clean, BandOrder::FileOrder, 0xCC, [&] { headerCalls = clean.calls(); });
    const int calls = clean.calls();
    ASSERT_GT(calls, headerCalls);
    for (RaiseKind kind : {RaiseKind{"throw 42", RaiseMicrosoftInt},
                           RaiseKind{"structured exception", RaiseStructuredException},
                           RaiseKind{"IOStreamException", RaiseMicrosoftStreamException}}) {
        for (int k = headerCalls + 1; k <= calls; ++k) {
            MemoryStream stream(GetParam().file);
            stream.InjectFault(k, kind.raise);
            PassResult r = ReadPass(stream);
            SCOPED_TRACE(testing::Message() << kind.name << " at call " << k << " of " << calls);
            EXPECT_EQ(r.headerStatus, CONV_OK);
            EXPECT_EQ(r.bandStatus, CONV_ERR_READ);
            EXPECT_EQ(stream.calls(), k);
            EXPECT_TRUE(r.chainIntact);
        }
    }
}

// Records no compiler emits for a plain throw, and what each must come to.
struct OddRecord {
    const char* name;
    void (*raise)();
    int destroyed;               // objects destroyed through their throw information
    bool claimedOutsideBands;    // else it passes on to the host outside band reading
};

// At every call of the pass: `throw;` as Microsoft's runtime raises it is the stream's exception
// with nothing to destroy; a second exception raised by a host frame while the guard unwinds is
// claimed too, and both objects are destroyed; throw information that cannot be read is claimed
// by band reading alone, and passes on untouched before it.
TEST_P(FaultTest, EveryCallRaisingAnOddRecord) {
    MemoryStream clean(GetParam().file);
    int headerCalls = 0;
    ReadPass(clean, BandOrder::FileOrder, 0xCC, [&] { headerCalls = clean.calls(); });
    const int calls = clean.calls();
    for (OddRecord kind : {OddRecord{"rethrow", RaiseMicrosoftRethrow, 0, true},
                           OddRecord{"raised on unwind", RaiseMicrosoftRaisingOnUnwind, 2, true},
                           OddRecord{"unreadable throw information",
                                     RaiseMicrosoftUnreadableThrowInfo, 0, false}}) {
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE(testing::Message() << kind.name << " at call " << k << " of " << calls);
            MemoryStream stream(GetParam().file);
            stream.InjectFault(k, kind.raise);
            const void* chain = ExceptionChainHead();
            const int destroyed = MicrosoftObjectsDestroyed();
            const int misdestroyed = MicrosoftObjectsMisdestroyed();
            if (!kind.claimedOutsideBands && k <= headerCalls) {
                EXPECT_TRUE(LeavesTheExport([&stream] { ReadPass(stream); }));
            } else {
                PassResult r = ReadPass(stream);
                if (k <= headerCalls) {
                    EXPECT_TRUE(r.headerStatus == CONV_ERR_NOT_BMP ||
                                r.headerStatus == CONV_ERR_READ)
                        << r.headerStatus;
                } else {
                    EXPECT_EQ(r.headerStatus, CONV_OK);
                    EXPECT_EQ(r.bandStatus, CONV_ERR_READ);
                }
                EXPECT_TRUE(r.chainIntact);
            }
            EXPECT_EQ(stream.calls(), k);
            EXPECT_EQ(ExceptionChainHead(), chain);
            EXPECT_EQ(MicrosoftObjectsDestroyed() - destroyed, kind.destroyed);
            EXPECT_EQ(MicrosoftObjectsMisdestroyed(), misdestroyed);
        }
    }
}
#endif

std::vector<uint8_t> Rle8Codes() {
    std::vector<uint8_t> codes;
    for (int y = 0; y < 6; ++y)
        codes.insert(codes.end(), {5, 7, 0, 3, 1, 2, 3, 0, 0, 0});
    codes.insert(codes.end(), {0, 1});
    return codes;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultTest,
    testing::Values(
        KindCase{"OneBit",
                 BmpBuilder::Windows(9, 5, 1).DistinctPalette(2).Pixels(Filled(20, 0x5A)).Build()},
        KindCase{"FourBit",
                 BmpBuilder::Windows(9, 5, 4).DistinctPalette(16).Pixels(Filled(40, 0x5A)).Build()},
        KindCase{"EightBit", BmpBuilder::Windows(9, 5, 8)
                                 .ColorsUsed(3)
                                 .DistinctPalette(3)
                                 .Pixels(Filled(60, 1))
                                 .Build()},
        // 3000-byte rows: bands of 10 rows, so several bands.
        KindCase{"TwentyFour", BmpBuilder::Windows(1000, 25, 24).Pixels(Filled(75000, 3)).Build()},
        KindCase{"Sixteen", BmpBuilder::Windows(9, 5, 16).Pixels(Filled(100, 0x42)).Build()},
        KindCase{"BitFields565", BmpBuilder::Windows(9, 5, 16, 3)
                                     .Masks(0xF800, 0x07E0, 0x1F)
                                     .Pixels(Filled(100, 0x42))
                                     .Build()},
        KindCase{"ThirtyTwo", BmpBuilder::Windows(5000, 3, 32).Pixels(Filled(60000, 0x42)).Build()},
        KindCase{"TopDown",
                 BmpBuilder::Windows(9, -5, 8).DistinctPalette(256).Pixels(Filled(60, 1)).Build()},
        KindCase{"Os2",
                 BmpBuilder::Os2(9, 5, 8).DistinctPalette(256).Pixels(Filled(60, 1)).Build()},
        KindCase{"Rle8",
                 BmpBuilder::Windows(9, 6, 8, 1).DistinctPalette(256).Pixels(Rle8Codes()).Build()},
        KindCase{"Rle4", BmpBuilder::Windows(9, 3, 4, 2)
                             .DistinctPalette(16)
                             .Pixels({9, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 0, 9, 0x12, 0, 1})
                             .Build()}),
    [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::test
