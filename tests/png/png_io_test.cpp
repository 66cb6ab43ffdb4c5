// The PNG reader and writer of the host program, on both builds (libpng, and WIC under Wine):
// the round trip of every depth, sequential files, refusals and misuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tests/support/temp_dir.h"
#include "tools/formats/png_io.h"

namespace tavrin::tools {
namespace {

// A picture of random indices or colours; bits after the last pixel of a row stay zero, as the
// reader leaves them.
Picture RandomPicture(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t seed) {
    std::mt19937 random(seed);
    Picture p;
    p.Allocate(width, height, bitCount);
    for (auto& entry : p.palette) {
        entry = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                 static_cast<uint8_t>(random())};
    }
    const uint64_t bits = static_cast<uint64_t>(width) * bitCount;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = p.Row(y);
        for (uint64_t b = 0; b < bits; ++b) {
            if (random() & 1) row[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
        }
    }
    return p;
}

std::string ReadWhole(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, got);
        std::fclose(f);
    }
    return bytes;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

bool ReadFile(const std::string& path, Picture* picture, uint64_t maxPixels, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool ok = ReadPng(f, picture, maxPixels, error);
    std::fclose(f);
    return ok;
}

bool WriteFile(const std::string& path, const Picture& picture, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = WritePng(f, picture, error);
    return std::fclose(f) == 0 && ok;
}

void ExpectSamePicture(const Picture& got, const Picture& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.bitCount, want.bitCount);
    EXPECT_EQ(got.xPixelsPerMetre, want.xPixelsPerMetre);
    EXPECT_EQ(got.yPixelsPerMetre, want.yPixelsPerMetre);
    EXPECT_FALSE(got.alphaDropped);
    EXPECT_FALSE(got.channelsCut);
    if (want.bitCount <= 8) {
        for (int i = 0; i < 1 << want.bitCount; ++i)
            EXPECT_EQ(got.palette[i], want.palette[i]) << i;
    }
    for (uint32_t y = 0; y < want.height; ++y) {
        ASSERT_EQ(0, std::memcmp(got.Row(y), want.Row(y), want.rowBytes)) << "row " << y;
    }
}

struct RoundTripCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;
    uint32_t xPixelsPerMetre;
    uint32_t yPixelsPerMetre;
    bool bottomUp;
};

class PngRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PngRoundTrip, WriteThenReadGivesThePicture) {
    const RoundTripCase& c = GetParam();
    test::TempDir dir("png_io_");
    Picture picture = RandomPicture(c.width, c.height, c.bitCount, c.width * 31 + c.bitCount);
    picture.xPixelsPerMetre = c.xPixelsPerMetre;
    picture.yPixelsPerMetre = c.yPixelsPerMetre;
    picture.bottomUp = c.bottomUp;
    std::string error;
    ASSERT_TRUE(WriteFile(dir.File("p.png"), picture, &error)) << error;
    Picture back;
    ASSERT_TRUE(ReadFile(dir.File("p.png"), &back, 0, &error)) << error;
    EXPECT_FALSE(back.bottomUp);
    ExpectSamePicture(back, picture);
}

const RoundTripCase kRoundTrips[] = {
    {"bits1", 37, 5, 1, 2835, 2835, false},           {"bits1_one_byte_rows", 8, 3, 1, 0, 0, false},
    {"bits4_odd_width", 13, 7, 4, 3780, 1890, false}, {"bits8_bottom_up", 29, 6, 8, 0, 0, true},
    {"bits24", 17, 9, 24, 11811, 39370, false},       {"bits24_one_pixel", 1, 1, 24, 1, 1, false},
    {"bits8_wide", 1000, 2, 8, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Depths, PngRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// WIC takes the resolution in dots per inch; pixels per metre must still come back exact.
TEST(PngResolution, EveryValueComesBackExact) {
    test::TempDir dir("png_io_");
    Picture picture = RandomPicture(1, 1, 24, 5);
    const uint32_t values[] = {1,    2,    3,     37,    39,    2834,    2835,     2836,       3779,
                               3780, 3937, 11811, 39370, 99999, 1000000, 16777217, 2147483647u};
    for (uint32_t x : values) {
        picture.xPixelsPerMetre = x;
        picture.yPixelsPerMetre = x / 2 + 1;
        std::string error;
        ASSERT_TRUE(WriteFile(dir.File("r.png"), picture, &error)) << error;
        Picture back;
        ASSERT_TRUE(ReadFile(dir.File("r.png"), &back, 0, &error)) << error;
        EXPECT_EQ(back.xPixelsPerMetre, picture.xPixelsPerMetre);
        EXPECT_EQ(back.yPixelsPerMetre, picture.yPixelsPerMetre);
    }
}

// A pipe with a thread at its other end: the codecs must neither seek nor ask for the size.
class Pipe {
  public:
    Pipe() {
        int ends[2] = {-1, -1};
#if defined(_WIN32)
        ok_ = _pipe(ends, 1 << 16, _O_BINARY) == 0;
        if (ok_) {
            read_ = _fdopen(ends[0], "rb");
            write_ = _fdopen(ends[1], "wb");
        }
#else
        ok_ = pipe(ends) == 0;
        if (ok_) {
            read_ = fdopen(ends[0], "rb");
            write_ = fdopen(ends[1], "wb");
        }
#endif
        ok_ = ok_ && read_ != nullptr && write_ != nullptr;
    }
    ~Pipe() {
        if (read_ != nullptr) std::fclose(read_);
        if (write_ != nullptr) std::fclose(write_);
    }
    bool ok() const {
        return ok_;
    }
    std::FILE* read() {
        return read_;
    }
    std::FILE* write() {
        return write_;
    }
    void CloseWrite() {
        std::fclose(write_);
        write_ = nullptr;
    }

  private:
    bool ok_ = false;
    std::FILE* read_ = nullptr;
    std::FILE* write_ = nullptr;
};

TEST(PngPipe, WritesAndReadsThroughPipes) {
    const Picture picture = RandomPicture(301, 41, 24, 7);
    std::string written;
    {
        Pipe pipe;
        ASSERT_TRUE(pipe.ok());
        std::thread drain([&] {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.read())) > 0;)
                written.append(buffer, got);
        });
        PngWriter writer;
        std::string error;
        bool ok = writer.Begin(pipe.write(), picture, &error);
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = writer.WriteRow(picture.Row(y), &error);
        ok = ok && writer.Finish(&error);
        pipe.CloseWrite();
        drain.join();
        ASSERT_TRUE(ok) << error;
    }
    ASSERT_GT(written.size(), 8u);
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    std::thread feed([&] {
        std::fwrite(written.data(), 1, written.size(), pipe.write());
        pipe.CloseWrite();
    });
    Picture back;
    std::string error;
    const bool ok = ReadPng(pipe.read(), &back, 0, &error);
    feed.join();
    ASSERT_TRUE(ok) << error;
    ExpectSamePicture(back, picture);
}

// CRC-32 as PNG computes it over a chunk's type and data.
uint32_t ChunkCrc(const std::string& bytes, std::size_t at, std::size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = at; i < at + length; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

enum class Damage { kNone, kHeaderCrc, kPixelCrc, kPixelData, kChunkType };

// Damages a good file: a wrong CRC on IHDR or on IDAT, a digit in IDAT's type, or a changed
// byte inside the compressed pixels with a right CRC, so that only decompression can notice.
void Apply(Damage damage, std::string* bytes) {
    if (damage == Damage::kHeaderCrc) {
        (*bytes)[29] = static_cast<char>((*bytes)[29] ^ 0xFF);
        return;
    }
    if (damage == Damage::kNone) return;
    const std::size_t type = bytes->find("IDAT");
    ASSERT_NE(type, std::string::npos);
    const uint32_t length = BigEndian(*bytes, type - 4);
    const std::size_t crcAt = type + 4 + length;
    if (damage == Damage::kChunkType) {
        (*bytes)[type + 2] = '1';
        return;
    }
    if (damage == Damage::kPixelCrc) {
        (*bytes)[crcAt] = static_cast<char>((*bytes)[crcAt] ^ 0xFF);
        return;
    }
    (*bytes)[type + 4 + length / 2] = static_cast<char>((*bytes)[type + 4 + length / 2] ^ 0x55);
    const uint32_t crc = ChunkCrc(*bytes, type, 4 + length);
    for (int i = 0; i < 4; ++i)
        (*bytes)[crcAt + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// What each codec says of damaged compressed data: libpng names the chunk and zlib's finding,
// WIC only the damage.
#if defined(_WIN32)
constexpr const char* kDamagedPixels = "the PNG data is damaged";
#else
constexpr const char* kDamagedPixels = "IDAT: ";
#endif

// Files the reader refuses, each with its reason.
struct RefusalCase {
    const char* name;
    // The bytes: a good 40 x 30 file, cut to `keep` bytes (0: whole) unless `bytes` is given.
    const char* bytes;
    std::size_t keep;
    uint64_t maxPixels;
    const char* error;  // empty: the file is read
    Damage damage = Damage::kNone;
};

class PngRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PngRefusal, GivesTheReason) {
    const RefusalCase& c = GetParam();
    test::TempDir dir("png_io_");
    const std::string good = dir.File("good.png");
    const Picture picture = RandomPicture(40, 30, 8, 3);
    std::string error;
    ASSERT_TRUE(WriteFile(good, picture, &error)) << error;
    std::string bytes = c.bytes != nullptr ? std::string(c.bytes) : ReadWhole(good);
    if (c.keep != 0) bytes.resize(c.keep);
    Apply(c.damage, &bytes);
    WriteWhole(dir.File("case.png"), bytes);
    Picture back;
    const bool ok = ReadFile(dir.File("case.png"), &back, c.maxPixels, &error);
    if (*c.error == '\0') {
        ASSERT_TRUE(ok) << error;
        ExpectSamePicture(back, picture);
    } else {
        EXPECT_FALSE(ok);
        // libpng's message for damaged pixels names zlib's finding after the chunk's name.
        if (c.damage == Damage::kPixelData && std::strcmp(c.error, "IDAT: ") == 0) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_GT(error.size(), std::strlen(c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

const RefusalCase kRefusals[] = {
    {"empty", "", 0, 0, "not a PNG file"},
    {"gif", "GIF89a\x01\x00\x01\x00", 0, 0, "not a PNG file"},
    {"part_of_the_signature", "\x89PN", 0, 0, "the file is truncated"},
    {"signature_only", nullptr, 8, 0, "the file is truncated"},
    {"inside_the_header", nullptr, 20, 0, "the file is truncated"},
    {"inside_the_pixels", nullptr, 60, 0, "the file is truncated"},
    {"above_the_limit", nullptr, 0, 1199,
     "40 x 30 is more than the limit of 1199 pixels (see --max-pixels)"},
    // The limit is checked on the header alone, before the rest of the file is read.
    {"above_the_limit_header_only", nullptr, 33, 1000,
     "40 x 30 is more than the limit of 1000 pixels (see --max-pixels)"},
    // The same words on both builds, though not every WIC decoder checks CRCs.
    {"header_crc", nullptr, 0, 0, "IHDR: CRC error", Damage::kHeaderCrc},
    {"pixel_crc", nullptr, 0, 0, "IDAT: CRC error", Damage::kPixelCrc},
    {"chunk_type", nullptr, 0, 0, "ID[31]T: invalid chunk type", Damage::kChunkType},
    {"damaged_pixels", nullptr, 0, 0, kDamagedPixels, Damage::kPixelData},
    {"at_the_limit", nullptr, 0, 1200, ""},
    {"no_limit", nullptr, 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Files, PngRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriterUse, RefusesWhatHasNoPngForm) {
    test::TempDir dir("png_io_");
    std::FILE* f = std::fopen(dir.File("x.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string error;
    Picture sixteen;
    sixteen.Allocate(3, 3, 16);
    EXPECT_FALSE(WritePng(f, sixteen, &error));
    EXPECT_EQ(error, "a picture of 16 bits has no PNG form");
    Picture empty;
    empty.Allocate(0, 3, 8);
    EXPECT_FALSE(WritePng(f, empty, &error));
    EXPECT_EQ(error, "a PNG file cannot hold an empty picture");
    std::fclose(f);
    EXPECT_EQ(ReadWhole(dir.File("x.png")), "");
}

TEST(PngWriterUse, TakesRowsOnlyBetweenBeginAndTheLastRow) {
    test::TempDir dir("png_io_");
    std::FILE* f = std::fopen(dir.File("x.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const Picture picture = RandomPicture(5, 2, 4, 1);
    std::string error;
    PngWriter writer;
    EXPECT_FALSE(writer.WriteRow(picture.Row(0), &error));
    EXPECT_EQ(error, "the PNG writer takes no more rows");
    ASSERT_TRUE(writer.Begin(f, picture, &error)) << error;
    EXPECT_FALSE(writer.Begin(f, picture, &error));
    ASSERT_TRUE(writer.WriteRow(picture.Row(0), &error)) << error;
    EXPECT_FALSE(writer.Finish(&error));
    EXPECT_EQ(error, "the PNG writer has not had every row");
    std::fclose(f);
}

TEST(PngWriterUse, ReportsAFileThatCannotBeWritten) {
    test::TempDir dir("png_io_");
    WriteWhole(dir.File("x.png"), "old");
    std::FILE* f = std::fopen(dir.File("x.png").c_str(), "rb");  // open for reading only
    ASSERT_NE(f, nullptr);
    const Picture picture = RandomPicture(64, 64, 24, 2);
    std::string error;
    PngWriter writer;
    bool ok = writer.Begin(f, picture, &error);
    for (uint32_t y = 0; ok && y < picture.height; ++y)
        ok = writer.WriteRow(picture.Row(y), &error);
    ok = ok && writer.Finish(&error);
    std::fclose(f);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadWhole(dir.File("x.png")), "old");
}

}  // namespace
}  // namespace tavrin::tools
