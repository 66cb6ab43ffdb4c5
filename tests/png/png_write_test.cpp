// The Linux build's own PNG writer: what it writes decodes through libpng to the pixels given and
// to what the first (libpng) writer's file decodes to, at every level, and its bytes do not
// depend on the number of threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "fuzz/png_write_reference.h"
#include "tools/formats/png_io.h"
#include "tools/formats/work_pool.h"

namespace tavrin::tools {
namespace {

// What the picture holds: the kinds of bytes that take different ways through the writer.
enum class Content {
    kNoise,     // random: deflate gains nothing, the groups go the fast way
    kDrawing,   // long runs and flat areas
    kGradient,  // smooth, with a little noise, as a photograph
    kShapes,    // flat rectangles repeated down the rows: groups the trial finds sparse
    kMixed,     // bands of all four, so that neighbouring groups differ
};

struct WriteCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;
    Content content;
    std::size_t groupBytes = 0;  // 0: the writer's own
};

Picture MakePicture(const WriteCase& c, uint32_t seed) {
    std::mt19937 random(seed);
    Picture p;
    p.Allocate(c.width, c.height, c.bitCount);
    for (auto& entry : p.palette) {
        entry = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                 static_cast<uint8_t>(random())};
    }
    const uint64_t lineBits = static_cast<uint64_t>(c.width) * c.bitCount;
    const uint64_t lineBytes = (lineBits + 7) / 8;
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t* row = p.Row(y);
        Content kind = c.content;
        if (kind == Content::kMixed) kind = static_cast<Content>((y / 97) % 4);
        uint8_t run = static_cast<uint8_t>(random());
        for (uint64_t i = 0; i < lineBytes; ++i) {
            switch (kind) {
                case Content::kNoise:
                    row[i] = static_cast<uint8_t>(random());
                    break;
                case Content::kDrawing:
                    if (random() % 50 == 0) run = static_cast<uint8_t>(random());
                    row[i] = run;
                    break;
                case Content::kShapes:
                    row[i] = static_cast<uint8_t>(((i / 120) * 7 + (y / 30) * 13 + i % 3) % 5 * 50);
                    break;
                default:
                    row[i] = static_cast<uint8_t>((i / 3 + y) / 5 + random() % 3);
                    break;
            }
        }
        // Bits after the last pixel stay zero, as the reader leaves them.
        if (lineBits % 8 != 0) row[lineBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - lineBits % 8));
    }
    return p;
}

// Runs `write` on a memory file and answers its bytes.
template <typename Write>
std::string WriteToMemory(Write write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    EXPECT_NE(f, nullptr);
    write(f);
    std::fclose(f);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

std::string WriteWith(PictureWriter& writer, const Picture& picture) {
    return WriteToMemory([&](std::FILE* f) {
        std::string error;
        bool ok = writer.Begin(f, picture, &error);
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = writer.WriteRow(picture.Row(y), &error);
        if (ok) ok = writer.Finish(&error);
        EXPECT_TRUE(ok) << error;
    });
}

Picture Decode(const std::string& bytes) {
    Picture picture;
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    EXPECT_NE(f, nullptr);
    std::string error;
    EXPECT_TRUE(ReadPng(f, &picture, 0, &error)) << error;
    std::fclose(f);
    return picture;
}

void ExpectSamePixels(const Picture& got, const Picture& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.bitCount, want.bitCount);
    if (want.bitCount <= 8) {
        for (int i = 0; i < 1 << want.bitCount; ++i)
            ASSERT_EQ(got.palette[i], want.palette[i]) << "palette entry " << i;
    }
    for (uint32_t y = 0; y < want.height; ++y) {
        ASSERT_EQ(0, std::memcmp(got.Row(y), want.Row(y), want.rowBytes)) << "row " << y;
    }
}

class PngWriterTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PngWriterTest, DecodesToThePixelsAtEveryLevelWithTheSameBytesOnAnyThreads) {
    const WriteCase& c = GetParam();
    Picture picture = MakePicture(c, c.width * 31 + c.height);
    picture.xPixelsPerMetre = 3780;
    picture.yPixelsPerMetre = 2835;
    reference::PngWriter first;
    const Picture wanted = Decode(WriteWith(first, picture));
    ExpectSamePixels(wanted, picture);
    WorkPool three(3, true);
    WorkPool eight(8, true);
    for (int level = kPngLevelFastest; level <= kPngLevelSmallest; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        PngSettings settings;
        settings.level = level;
        settings.groupBytes = c.groupBytes;
        PngWriter alone(settings);
        const std::string bytes = WriteWith(alone, picture);
        const Picture got = Decode(bytes);
        ExpectSamePixels(got, wanted);
        EXPECT_EQ(got.xPixelsPerMetre, 3780u);
        EXPECT_EQ(got.yPixelsPerMetre, 2835u);
        for (WorkPool* pool : {&three, &eight}) {
            settings.pool = pool;
            PngWriter shared(settings);
            EXPECT_EQ(WriteWith(shared, picture), bytes) << pool->threads() << " threads";
        }
    }
}

// Lines from 1 byte to 48,000 bytes, pictures of one group and of many, a single line and
// a single column, so that the groups' edges, the dictionary of 32 KiB taken from fewer or
// more lines, and the last group's end all fall in different places.
const WriteCase kWriteCases[] = {
    {"OnePixel24", 1, 1, 24, Content::kNoise},
    {"OneColumn24", 1, 30000, 24, Content::kGradient},
    {"OneRow24", 20000, 1, 24, Content::kMixed},
    {"Photo24", 1001, 180, 24, Content::kGradient},
    {"Drawing24", 999, 300, 24, Content::kDrawing},
    {"Shapes24", 1200, 400, 24, Content::kShapes},
    {"Noise24", 640, 480, 24, Content::kNoise},
    {"Mixed24", 2000, 250, 24, Content::kMixed},
    {"WideRows24", 16000, 12, 24, Content::kMixed},
    {"Palette8", 1003, 900, 8, Content::kMixed},
    {"Palette8Column", 1, 70000, 8, Content::kNoise},
    {"Palette4", 777, 901, 4, Content::kMixed},
    {"Palette1", 7, 40001, 1, Content::kMixed},
    {"Palette1Wide", 30001, 9, 1, Content::kDrawing},
    // Groups smaller than the 32 KiB before them, down to one line each.
    {"SmallGroups24", 300, 200, 24, Content::kMixed, 1000},
    {"LineGroups8", 50, 700, 8, Content::kMixed, 1},
    {"SmallGroups1", 33, 5000, 1, Content::kMixed, 200},
};

INSTANTIATE_TEST_SUITE_P(Pictures, PngWriterTest, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PngWriterSettings, RefusesALevelOutsideOneToNine) {
    Picture picture = MakePicture({"", 4, 4, 24, Content::kNoise}, 1);
    for (int level : {0, 10, -1}) {
        PngSettings settings;
        settings.level = level;
        PngWriter writer(settings);
        std::string error;
        WriteToMemory([&](std::FILE* f) { EXPECT_FALSE(writer.Begin(f, picture, &error)); });
        EXPECT_EQ(error, "the PNG level must be 1 to 9");
    }
}

// The pool's threads are shared: several writers at once give each the bytes it gives alone.
TEST(PngWriterSettings, WritersSharingOnePoolGiveTheirOwnBytes) {
    const WriteCase cases[] = {{"", 1500, 400, 24, Content::kMixed},
                               {"", 900, 700, 8, Content::kGradient}};
    WorkPool pool(4, false);
    std::string alone[2], together[2];
    for (int i = 0; i < 2; ++i) {
        PngWriter writer;
        alone[i] = WriteWith(writer, MakePicture(cases[i], 5));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            PngSettings settings;
            settings.pool = &pool;
            PngWriter writer(settings);
            together[i] = WriteWith(writer, MakePicture(cases[i], 5));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
}  // namespace tavrin::tools
