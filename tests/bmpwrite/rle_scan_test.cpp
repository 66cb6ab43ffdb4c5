// The encoders' two searches, portable and SSE2, against single-unit loops on rows built to put
// their answers at and around every word and vector boundary; and the pair masks of both, and of
// AVX2.
#include <gtest/gtest.h>

#include <utility>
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

// The pair mask, bit by bit, over rows of every length around the vector width, cut short of
// the bits asked for or not: a run of each length, then noise of few values.
TEST(RlePairBitsTest, MasksMatchTheUnits) {
    using PairBits = void (*)(const uint8_t*, int32_t, int32_t, uint16_t*);
    std::vector<std::pair<const char*, PairBits>> scans = {{"Portable", PortableScan::PairBits}};
#ifdef TAVRIN_HAVE_SSE2
    if (HasSse2()) scans.emplace_back("Sse2", Sse2Scan::PairBits);
    if (HasAvx2()) scans.emplace_back("Avx2", Sse2Scan::PairBitsAvx2);
#endif
    uint32_t x = 9;
    for (const auto& [name, pairBits] : scans) {
        for (int32_t n = 1; n <= 110; ++n) {
            for (int32_t count : {16, 32, 48, 64, 80, 96, 112}) {
                for (int32_t change = 0; change <= n; change += 5) {
                    // Exactly the units: the sanitizer sees a read past them.
                    std::vector<uint8_t> units(static_cast<std::size_t>(n), 7);
                    for (int32_t i = change; i < n; ++i) {
                        x = x * 1664525u + 1013904223u;
                        units[i] = static_cast<uint8_t>((x >> 24) % 3);
                    }
                    const auto words = static_cast<std::size_t>(count / 16);
                    std::vector<uint16_t> pairs(words + 1, 0xAAAA);
                    pairBits(units.data(), n, count, pairs.data());
                    for (int32_t i = 0; i < count; ++i) {
                        const bool pair = i + 1 < n && units[i] == units[i + 1];
                        ASSERT_EQ((pairs[i / 16] >> (i % 16)) & 1, pair ? 1 : 0)
                            << name << " n " << n << " count " << count << " unit " << i;
                    }
                    ASSERT_EQ(pairs[words], 0xAAAA) << name << ": a word past the count";
                }
            }
        }
    }
}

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
