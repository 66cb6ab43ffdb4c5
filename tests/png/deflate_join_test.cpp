// Whole libdeflate streams made to go on and joined into one: zlib's inflate reads the joined
// stream to exactly the bytes given, and the walk refuses what is not such a stream.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/formats/deflate_join.h"

namespace tavrin::tools {
namespace {

using Bytes = std::vector<uint8_t>;

enum class Kind {
    kRandom,  // libdeflate stores it
    kFlat,    // one value: a few long matches
    kRuns,    // runs of a few values, as a drawing's filtered rows
    kText,    // words: literals and short matches of a dynamic block
};

Bytes MakeBytes(Kind kind, std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    uint8_t value = static_cast<uint8_t>(random());
    static const char* const kWords[] = {"row ", "group ", "deflate ", "block ", "end "};
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        switch (kind) {
            case Kind::kRandom: bytes[i] = static_cast<uint8_t>(random()); break;
            case Kind::kFlat: bytes[i] = value; break;
            case Kind::kRuns:
                if (random() % 40 == 0) value = static_cast<uint8_t>(random() % 4);
                bytes[i] = value;
                break;
            case Kind::kText:
                if (text.empty()) text = kWords[random() % 5];
                bytes[i] = static_cast<uint8_t>(text.back());
                text.pop_back();
                break;
        }
    }
    return bytes;
}

Bytes Compress(const Bytes& in, int level) {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    EXPECT_NE(compressor, nullptr);
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), in.size()));
    out.resize(libdeflate_deflate_compress(compressor.get(), in.data(), in.size(), out.data(),
                                           out.size()));
    EXPECT_GT(out.size(), 0u);
    return out;
}

// Raw inflate of the whole stream, which must end exactly at its last byte.
bool Inflate(const Bytes& deflated, std::size_t expectBytes, Bytes* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->assign(expectBytes + 1, 0);
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int status = inflate(&z, Z_FINISH);
    const bool ended = status == Z_STREAM_END && z.avail_in == 0;
    out->resize(out->size() - z.avail_out);
    inflateEnd(&z);
    return ended;
}

struct JoinCase {
    const char* name;
    std::vector<Kind> groups;
    std::size_t groupBytes;
    int level;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, JoinedGroupsInflateToTheirBytes) {
    const JoinCase& c = GetParam();
    Bytes whole, joined;
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
        // Sizes differ a little from group to group, so that the ends fall on different bits.
        const Bytes in = MakeBytes(c.groups[g], c.groupBytes + g * 37, static_cast<uint32_t>(g + 1));
        Bytes part = Compress(in, c.level);
        if (g + 1 < c.groups.size()) {
            const std::size_t before = part.size();
            ASSERT_TRUE(EndWithSyncFlush(&part, in.size())) << "group " << g;
            // The sync flush's empty stored block, starting in the last byte or one after it.
            ASSERT_GE(part.size(), before + 4);
            ASSERT_LE(part.size(), before + 5);
            EXPECT_EQ(Bytes(part.end() - 4, part.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
        }
        whole.insert(whole.end(), in.begin(), in.end());
        joined.insert(joined.end(), part.begin(), part.end());
    }
    Bytes inflated;
    ASSERT_TRUE(Inflate(joined, whole.size(), &inflated));
    EXPECT_EQ(inflated, whole);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JoinTest,
    ::testing::Values(
        JoinCase{"Random", {Kind::kRandom, Kind::kRandom, Kind::kRandom}, 100000, 6},
        JoinCase{"Flat", {Kind::kFlat, Kind::kFlat, Kind::kFlat}, 200000, 6},
        JoinCase{"RunsFastest", {Kind::kRuns, Kind::kRuns}, 150000, 1},
        JoinCase{"RunsSmallest", {Kind::kRuns, Kind::kRuns}, 150000, 12},
        JoinCase{"Mixed", {Kind::kText, Kind::kRandom, Kind::kFlat, Kind::kRuns, Kind::kText},
                 70000, 4},
        JoinCase{"OneByteEach", {Kind::kRandom, Kind::kFlat, Kind::kText, Kind::kRandom}, 1, 6},
        JoinCase{"Short", {Kind::kText, Kind::kRuns, Kind::kRandom, Kind::kText}, 300, 9}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// Short streams end on every bit of a byte: both the end that leaves room for the stored
// block's header in its last byte and the one that does not are taken, and both inflate.
TEST(JoinEnds, EveryEndOfBlockPositionJoins) {
    int roomInLastByte = 0, byteAdded = 0;
    for (std::size_t size = 1; size <= 120; ++size) {
        for (Kind kind : {Kind::kText, Kind::kRuns}) {
            const Bytes first = MakeBytes(kind, size, static_cast<uint32_t>(size));
            const Bytes second = MakeBytes(Kind::kText, 50, 7);
            Bytes joined = Compress(first, 6);
            const std::size_t before = joined.size();
            ASSERT_TRUE(EndWithSyncFlush(&joined, first.size())) << size;
            (joined.size() == before + 4 ? roomInLastByte : byteAdded) += 1;
            const Bytes tail = Compress(second, 6);
            joined.insert(joined.end(), tail.begin(), tail.end());
            Bytes whole = first, inflated;
            whole.insert(whole.end(), second.begin(), second.end());
            ASSERT_TRUE(Inflate(joined, whole.size(), &inflated)) << size;
            ASSERT_EQ(inflated, whole) << size;
        }
    }
    EXPECT_GT(roomInLastByte, 0);
    EXPECT_GT(byteAdded, 0);
}

// Streams of nothing, written out bit by bit: a fixed block of only its end of block (10 bits)
// keeps the stored block's header in its last byte; a stored final block fills its last byte.
TEST(JoinEnds, EmptyStreamsGoOnAsASyncFlushWould) {
    Bytes fixed{0x03, 0x00};
    ASSERT_TRUE(EndWithSyncFlush(&fixed, 0));
    EXPECT_EQ(fixed, (Bytes{0x02, 0x00, 0x00, 0x00, 0xff, 0xff}));
    Bytes stored{0x01, 0x00, 0x00, 0xff, 0xff};
    ASSERT_TRUE(EndWithSyncFlush(&stored, 0));
    EXPECT_EQ(stored, (Bytes{0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff}));
    // A bit set where the padding should be zero.
    Bytes padded{0x03, 0x80};
    EXPECT_FALSE(EndWithSyncFlush(&padded, 0));
    EXPECT_EQ(padded, (Bytes{0x03, 0x80}));
}

// What is refused, and left as it was.
struct RefusalCase {
    const char* name;
    Bytes (*make)(const Bytes& in, const Bytes& deflated);
    long sizeChange;  // added to the inflated size it is told
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusedAndUnchanged) {
    const RefusalCase& c = GetParam();
    const Bytes in = MakeBytes(Kind::kText, 5000, 3);
    const Bytes deflated = c.make(in, Compress(in, 6));
    Bytes given = deflated;
    EXPECT_FALSE(EndWithSyncFlush(&given, static_cast<std::size_t>(
                                              static_cast<long>(in.size()) + c.sizeChange)));
    EXPECT_EQ(given, deflated);
}

Bytes Same(const Bytes&, const Bytes& d) { return d; }
Bytes LastByteCut(const Bytes&, const Bytes& d) { return Bytes(d.begin(), d.end() - 1); }
Bytes HalfCut(const Bytes&, const Bytes& d) { return Bytes(d.begin(), d.begin() + d.size() / 2); }
Bytes ByteAfter(const Bytes&, const Bytes& d) {
    Bytes out = d;
    out.push_back(0);
    return out;
}
Bytes ReservedType(const Bytes&, const Bytes& d) {
    Bytes out = d;
    out[0] |= 0x06;  // BTYPE 11
    return out;
}
// A zlib stream cut by a sync flush: no final block, so the walk runs off its end.
Bytes SyncFlushed(const Bytes& in, const Bytes&) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(in.size() + 1024);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}
// A zlib stream whose matches reach into a dictionary the walk does not have.
Bytes ReachesBack(const Bytes& in, const Bytes&) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    deflateSetDictionary(&z, in.data(), static_cast<uInt>(in.size()));
    Bytes out(in.size() + 1024);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RefusalTest,
    ::testing::Values(RefusalCase{"OneByteMoreTold", Same, 1},
                      RefusalCase{"OneByteLessTold", Same, -1},
                      RefusalCase{"LastByteCut", LastByteCut, 0},
                      RefusalCase{"HalfCut", HalfCut, 0},
                      RefusalCase{"ByteAfterTheEnd", ByteAfter, 0},
                      RefusalCase{"ReservedBlockType", ReservedType, 0},
                      RefusalCase{"NoFinalBlock", SyncFlushed, 0},
                      RefusalCase{"MatchBeforeTheStart", ReachesBack, 0},
                      RefusalCase{"Empty", [](const Bytes&, const Bytes&) { return Bytes{}; }, 0}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::tools
