// The encoders' two searches, portable and SSE2, against single-unit loops on rows built to put
// their answers at and around every word and vector boundary; and SSE2's window of both.
#include <gtest/gtest.h>

#include <vector>

#include "bmpwrite/rle_scan.h"

namespace tavrin::test {
namespace {

int32_t RunLengthByUnit(const uint8_t* units, int32_t cap) {
    int32_t k = 1;
    while (k < cap && units[k] == units[0])
        ++k;
    return k;
}

int32_t FindTripleByUnit(const uint8_t* units, int32_t from, int32_t limit) {
    for (int32_t t = from; t + 2 < limit; ++t) {
        if (units[t] == units[t + 1] && units[t + 1] == units[t + 2]) return t;
    }
    return limit;
}

struct ScanCase {
    const char* name;
    int32_t (*runLength)(const uint8_t*, int32_t);
    int32_t (*findTriple)(const uint8_t*, int32_t, int32_t);
    bool available;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class RleScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(RleScanTest, AnswersAsTheUnitLoopsDo) {
    const ScanCase& c = GetParam();
    if (!c.available) GTEST_SKIP() << "no SSE2 here";
    uint32_t x = 5;
    for (int32_t length = 1; length <= 80; ++length) {
        for (int32_t change = 0; change <= length; ++change) {
            // Exactly `length` units, so that the sanitizer build catches a read past them: equal
            // up to `change`, then noise of few values, so that triples come and go.
            std::vector<uint8_t> units(static_cast<std::size_t>(length), 7);
            for (int32_t i = change; i < length; ++i) {
                x = x * 1664525u + 1013904223u;
                units[i] = static_cast<uint8_t>((x >> 24) % 3);
            }
            if (change < length && units[change] == 7) units[change] = 8;
            ASSERT_EQ(c.runLength(units.data(), length), RunLengthByUnit(units.data(), length))
                << "length " << length << " change " << change;
            for (int32_t from : {0, 4}) {
                if (from > length) continue;
                ASSERT_EQ(c.findTriple(units.data(), from, length),
                          FindTripleByUnit(units.data(), from, length))
                    << "length " << length << " change " << change << " from " << from;
            }
        }
    }
}

#ifdef TAVRIN_HAVE_SSE2
// The window's two masks, bit by bit, over exactly the units it reads: a run of each length up to
// past the window, then noise of few values.
TEST(RleScanWindowTest, MasksMatchTheUnits) {
    if (!HasSse2()) GTEST_SKIP() << "no SSE2 here";
    uint32_t x = 9;
    for (int32_t change = 0; change <= Sse2Scan::kWindowReads; ++change) {
        for (int32_t trial = 0; trial < 20; ++trial) {
            std::vector<uint8_t> units(static_cast<std::size_t>(Sse2Scan::kWindowReads), 7);
            for (int32_t i = change; i < Sse2Scan::kWindowReads; ++i) {
                x = x * 1664525u + 1013904223u;
                units[i] = static_cast<uint8_t>((x >> 24) % 3);
            }
            uint32_t pairs = 0, triples = 0;
            Sse2Scan::Window(units.data(), &pairs, &triples);
            for (int32_t i = 0; i < 32; ++i) {
                const bool pair = units[i] == units[i + 1];
                const bool triple = pair && units[i + 1] == units[i + 2];
                ASSERT_EQ((pairs >> i) & 1, pair ? 1u : 0u) << "change " << change << " unit " << i;
                ASSERT_EQ((triples >> i) & 1, triple ? 1u : 0u)
                    << "change " << change << " unit " << i;
            }
        }
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Scans, RleScanTest,
    testing::Values(ScanCase{"Portable", PortableScan::RunLength, PortableScan::FindTriple, true}
#ifdef TAVRIN_HAVE_SSE2
                    ,
                    ScanCase{"Sse2", Sse2Scan::RunLength, Sse2Scan::FindTriple, HasSse2()}
#endif
                    ),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::test
