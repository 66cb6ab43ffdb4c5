// The PNG reader and writer of the host program, on both builds (libpng, and WIC under Wine):
// the round trip of every depth, sequential files, refusals and misuse.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tools/formats/png_chunks.h"
#include "tools/formats/png_io.h"

namespace tavrin::tools {
namespace {

// A picture of random indices or colours; bits after the last pixel of a row stay zero, as the
// reader leaves them.
Picture RandomPicture(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t seed) {
    // The seed fixes the picture: std::mt19937 gives the same numbers on every platform, so a
    // failing case can be made again from its seed.
    std::mt19937 random(seed);
    Picture p;
    p.Allocate(width, height, bitCount);
    for (auto& entry : p.palette) {
        // A braced list evaluates its parts from left to right, so the three random calls fall on
        // the colour's parts in a fixed order.
        entry = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                 static_cast<uint8_t>(random())};
    }
    // Widened before the multiplication, so that a large width times 24 cannot wrap in 32 bits.
    const uint64_t bits = static_cast<uint64_t>(width) * bitCount;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = p.Row(y);
        for (uint64_t b = 0; b < bits; ++b) {
            // The leftmost pixel sits in the high bits: b = 0 gives mask 0x80 in byte 0, b = 9
            // gives 0x40 in byte 1. Bits are set here but not cleared, so this relies on Allocate
            // handing out zeroed rows. At 37 pixels of 1 bit, the low 3 bits of the fifth byte are
            // left alone.
            if (random() & 1) row[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
        }
    }
    return p;
}

// A file that cannot be opened gives an empty string, the same as an empty file. A read error
// likewise ends the loop as the end of the file does.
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

// Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves this helper but not
// the test that called it, which goes on.
void WriteWhole(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write.
    ASSERT_EQ(std::fclose(f), 0);
}

// ReadPng leaves the file open, so it is closed here whether or not the read succeeded. When the
// open itself fails, *error is left as it was. A maxPixels of 0 means no limit.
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
    // fclose stands first in the condition so that it runs even after a failed write; the other
    // way round, a refusal would leave the file open.
    return std::fclose(f) == 0 && ok;
}

// The sizes are ASSERTs because the loops below index both pictures by the wanted size. bottomUp
// is left out, since the reader need not return the order the picture was written from; callers
// check it themselves.
void ExpectSamePicture(const Picture& got, const Picture& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.bitCount, want.bitCount);
    EXPECT_EQ(got.xPixelsPerMetre, want.xPixelsPerMetre);
    EXPECT_EQ(got.yPixelsPerMetre, want.yPixelsPerMetre);
    EXPECT_FALSE(got.alphaDropped);
    EXPECT_FALSE(got.channelsCut);
    // Just the entries that pixels can name are compared: 2 at 1 bit, 16 at 4 bits, 256 at 8 bits.
    // A 24-bit picture has no indices, so its palette is skipped.
    if (want.bitCount <= 8) {
        for (int i = 0; i < 1 << want.bitCount; ++i)
            EXPECT_EQ(got.palette[i], want.palette[i]) << i;
    }
    for (uint32_t y = 0; y < want.height; ++y) {
        // Whole row bytes are compared, unused trailing bits included, which is why RandomPicture
        // must leave those bits zero.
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
    // The reader gives its rows top down, even for the case written from a bottomUp picture. The
    // comparison that follows goes through Row on both sides.
    EXPECT_FALSE(back.bottomUp);
    ExpectSamePicture(back, picture);
}

// The widths choose how a row ends: 37 pixels of 1 bit leave 3 bits over, 13 pixels of 4 bits
// leave half a byte, and 8 pixels of 1 bit fill their byte exactly. Unequal resolutions, such as
// 3780 and 1890, show a swap of the axes.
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
    // An inch is 0.0254 metre, so 2835 is 72.009 dots per inch and its neighbours 2834 and 2836
    // differ by about 0.025. A conversion that rounds to whole dots would merge them. 16777217 is
    // 2^24 + 1, the first whole number a float cannot hold, and 2147483647 is the largest integer
    // PNG allows.
    const uint32_t values[] = {1,    2,    3,     37,    39,    2834,    2835,     2836,       3779,
                               3780, 3937, 11811, 39370, 99999, 1000000, 16777217, 2147483647u};
    for (uint32_t x : values) {
        picture.xPixelsPerMetre = x;
        // From 3 upwards the two axes differ, so a swap is noticed: 3 gives 2, and 2147483647
        // gives 1073741824. The added 1 keeps the value from being zero when x is 1.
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
        // Without _O_BINARY the Windows runtime would translate line ends, and the bytes 0D 0A of
        // the PNG signature would not pass through unchanged.
        ok_ = _pipe(ends, 1 << 16, _O_BINARY) == 0;
        if (ok_) {
            read_ = _fdopen(ends[0], "rb");
            write_ = _fdopen(ends[1], "wb");
        }
#else
        ok_ = pipe(ends) == 0;
        if (ok_) {
            // From here the stream owns the descriptor: fclose on it closes the pipe's end too, so
            // the descriptors are not closed separately.
            read_ = fdopen(ends[0], "rb");
            write_ = fdopen(ends[1], "wb");
        }
#endif
        ok_ = ok_ && read_ != nullptr && write_ != nullptr;
    }
    // Closes what is still open; the null checks cover a failed constructor and a write end that
    // CloseWrite has already closed.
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
    // Flushes the stream and lets the other side see the end of the file; without it a reader that
    // loops until fread gives 0 would wait for ever. The pointer is cleared so that the destructor
    // does not close it again, and a second call would pass null to fclose.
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
        // The thread must be running before the first write. 301 x 41 random pixels of 3 bytes are
        // 37023 bytes that hardly compress, and a writer blocks once a pipe is full and nobody
        // reads. `written` belongs to the thread until join returns.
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
        // The close and the join run on failure too, and before the ASSERT. An ASSERT returns from
        // the test, and destroying a thread that has not been joined ends the whole program.
        pipe.CloseWrite();
        drain.join();
        ASSERT_TRUE(ok) << error;
    }
    ASSERT_GT(written.size(), 8u);
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    // Fed from a thread for the same reason as above: the picture may be larger than the pipe
    // holds, so reading and writing must overlap.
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
    // The register starts with all bits set and is inverted at the end. For the type IEND with no
    // data the result is 0xAE426082.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = at; i < at + length; ++i) {
        // The cast matters where char is signed: a byte of 0xFF would otherwise widen to
        // 0xFFFFFFFF and flip the upper 24 bits as well.
        crc ^= static_cast<uint8_t>(bytes[i]);
        // One bit at a time, low bit first. 0 - (crc & 1) is all ones when the bit shifted out is
        // 1 and zero when it is 0, so the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Reads four bytes, high byte first: 00 00 01 2C gives 300. The caller makes sure that at + 4 is
// within the string.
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
    // Byte 29 is the first of IHDR's CRC: 8 of signature, 4 of length, 4 of type and 13 of data
    // come before it. XOR with 0xFF changes the byte whatever it held.
    if (damage == Damage::kHeaderCrc) {
        (*bytes)[29] = static_cast<char>((*bytes)[29] ^ 0xFF);
        return;
    }
    // Must come before the search for IDAT: the cases that are cut short or are no PNG at all pass
    // through here undamaged and may have no such chunk.
    if (damage == Damage::kNone) return;
    const std::size_t type = bytes->find("IDAT");
    ASSERT_NE(type, std::string::npos);
    // A chunk is its length, type, data and CRC in that order, and the length counts the data
    // alone. So the length stands 4 bytes before the type, and the CRC follows the data.
    const uint32_t length = BigEndian(*bytes, type - 4);
    const std::size_t crcAt = type + 4 + length;
    // The digit is 0x31, which is why the expected message reads ID[31]T. The CRC is left as it
    // was and no longer fits, so the type has to be judged before the CRC for that message to
    // appear.
    if (damage == Damage::kChunkType) {
        (*bytes)[type + 2] = '1';
        return;
    }
    if (damage == Damage::kPixelCrc) {
        (*bytes)[crcAt] = static_cast<char>((*bytes)[crcAt] ^ 0xFF);
        return;
    }
    (*bytes)[type + 4 + length / 2] = static_cast<char>((*bytes)[type + 4 + length / 2] ^ 0x55);
    // Recomputed over the type and the changed data, hence 4 + length from the type's first byte.
    const uint32_t crc = ChunkCrc(*bytes, type, 4 + length);
    for (int i = 0; i < 4; ++i)
        (*bytes)[crcAt + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// What each codec says of damaged compressed data: libpng names the chunk and zlib's finding,
// WIC only the damage.
#if defined(_WIN32)
constexpr const char* kDamagedPixels = "the PNG data is damaged";
#else
// Just the start of the message: GivesTheReason compares this one as a prefix and requires some
// text after it.
constexpr const char* kDamagedPixels = "IDAT: ";
#endif

// ----- files made here byte by byte ---------------------------------------------------------------

void PutBigEndian(uint32_t v, std::string* out) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>(v >> (24 - 8 * i)));
}

// `type` must be four characters. The CRC begins at offset 4 because it leaves out the length, so
// a chunk without data is 12 bytes.
std::string Chunk(const char* type, const std::string& data) {
    std::string chunk;
    PutBigEndian(static_cast<uint32_t>(data.size()), &chunk);
    chunk += type;
    chunk += data;
    PutBigEndian(ChunkCrc(chunk, 4, 4 + data.size()), &chunk);
    return chunk;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// IHDR of an 8-bit grey picture (colour type 0), interlaced or not.
std::string GreyHeader(uint32_t width, uint32_t height, bool interlaced) {
    std::string data;
    PutBigEndian(width, &data);
    PutBigEndian(height, &data);
    // Bit depth 8, then colour type, compression and filter method, each 0. The explicit length is
    // needed because a C string would end at the first zero. With two sizes before it and the
    // interlace byte after it, IHDR has its 13 bytes.
    data += std::string("\x08\x00\x00\x00", 4);
    data.push_back(interlaced ? 1 : 0);
    return Chunk("IHDR", data);
}

// `raw` as a zlib stream of stored blocks, which needs no compressor.
std::string StoredZlib(const std::string& raw) {
    // A zlib header read as a big-endian number must be divisible by 31: 0x7801 is 30721, which is
    // 31 x 991.
    std::string out("\x78\x01", 2);
    const std::size_t kBlock = 65535;
    std::size_t at = 0;
    // The loop tests at its end so that empty input still gives one final block of length 0; a
    // stream with no block would be invalid.
    do {
        const std::size_t n = std::min(kBlock, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0);  // BFINAL, BTYPE 00
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        // The length is followed by its complement, both low byte first. A 16 x 16 picture has 272
        // filtered bytes, 0x0110, written as 10 01 EF FE.
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    // Adler-32 of the raw bytes, which ends a zlib stream. Reducing after each byte keeps both
    // sums below 65521, so b << 16 fits in 32 bits. The single byte 0x2A gives a = 43 and b = 43,
    // stored as 00 2B 00 2B.
    uint32_t a = 1;
    uint32_t b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(b << 16 | a, &out);
    return out;
}

// Both the file's rows and the check of the pixels read come from this formula. It wraps at 256: x
// = 36, y = 38 gives 252 + 1178 + 2 = 1432, kept as 152.
uint8_t GreyAt(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(x * 7 + y * 31 + (x ^ y));
}

// The filtered rows (filter 0) of the grey picture above, in Adam7's seven passes when
// interlaced, then `extra` bytes more in the same stream.
std::string GreyRows(uint32_t width, uint32_t height, bool interlaced, std::size_t extra) {
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    const Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const Pass kWhole[] = {{0, 0, 1, 1}};
    std::string raw;
    // The two arrays differ in type, so both become vectors for the conditional. The temporary
    // vector lives until the loop ends.
    for (const Pass& pass : interlaced ? std::vector<Pass>(kAdam7, kAdam7 + 7)
                                       : std::vector<Pass>(kWhole, kWhole + 1)) {
        // A pass without columns has no rows at all, not rows of a lone filter byte. At 1 x 3 the
        // passes starting at x = 4, 2 and 1 are skipped here, and the one starting at y = 4 ends
        // in its row loop. Three rows of 2 bytes remain.
        if (pass.x0 >= width) continue;
        for (uint32_t y = pass.y0; y < height; y += pass.dy) {
            raw.push_back(0);
            for (uint32_t x = pass.x0; x < width; x += pass.dx)
                raw.push_back(static_cast<char>(GreyAt(x, y)));
        }
    }
    return raw + std::string(extra, '\x2A');
}

std::string GreyPng(uint32_t width, uint32_t height, bool interlaced, std::size_t extra = 0) {
    return kSignature + GreyHeader(width, height, interlaced) +
           Chunk("IDAT", StoredZlib(GreyRows(width, height, interlaced, extra))) +
           Chunk("IEND", "");
}

void ExpectGreyPicture(const Picture& p, uint32_t width, uint32_t height) {
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);
    ASSERT_EQ(p.bitCount, 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(p.Row(y)[x], GreyAt(x, y)) << x << ", " << y;
    }
}

// An interlaced file is the one kind read whole; its rows come out the same.
TEST(PngInterlaced, GivesThePixelsOfEveryPass) {
    test::TempDir dir("png_io_");
    // At 9 and 37 each of the seven passes has pixels, at 3 the second has none, and at 1 more of
    // them fall away. The height is side + 2, so exchanged sizes are noticed.
    for (uint32_t side : {1u, 3u, 9u, 37u}) {
        WriteWhole(dir.File("i.png"), GreyPng(side, side + 2, true));
        Picture back;
        std::string error;
        ASSERT_TRUE(ReadFile(dir.File("i.png"), &back, 0, &error)) << side << ": " << error;
        ExpectGreyPicture(back, side, side + 2);
    }
}

// Compressed data after the last row is not decoded; libpng says it was there.
TEST(PngDataBehind, IsLeftWithAWarning) {
    test::TempDir dir("png_io_");
    // 3 MiB follow the 272 bytes of real rows in the same IDAT chunk, with a valid Adler-32 and
    // CRC, so the surplus is the one unusual thing about the file.
    WriteWhole(dir.File("b.png"), GreyPng(16, 16, false, 3 << 20));
    std::FILE* f = std::fopen(dir.File("b.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string error;
    Picture back;
    std::vector<std::string> warnings;
    {
        PngReader reader(f);
        ASSERT_TRUE(reader.Begin(&back, 0, &error)) << error;
        // Begin has set the sizes but the rows need room of the caller's making. The cast makes
        // the product a std::size_t.
        back.pixels.resize(static_cast<std::size_t>(back.rowBytes) * back.height);
        for (uint32_t y = 0; y < back.height; ++y)
            ASSERT_TRUE(reader.ReadRow(back.Row(y), &error)) << error;
        EXPECT_FALSE(reader.ReadRow(back.Row(0), &error));
        EXPECT_EQ(error, "the PNG reader gives no more rows");
        warnings = reader.Warnings();
    }
    // Asked after the reader is gone but while the file is open. ftell counts bytes handed out by
    // the stream, not what stdio has buffered ahead.
    const long readTo = std::ftell(f);
    std::fclose(f);
    ExpectGreyPicture(back, 16, 16);
    (void)readTo;
#if !defined(_WIN32)
    // libpng read a step past the pixels, not the 3 MiB behind them. (WIC's decoder takes the
    // file whole.)
    EXPECT_LT(readTo, 1 << 20);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "compressed data after the last row was left unread");
#endif
}

// The signature and IHDR, then a chunk that claims `length` bytes: 0 and 1 whole with their
// CRC, the large ones followed by 100 bytes of what they claim; `first` puts it in IHDR's place.
std::string ClaimingFile(const char* type, uint32_t length, bool first) {
    std::string bytes = kSignature + (first ? "" : GreyHeader(16, 16, false));
    if (length <= 1) return bytes + Chunk(type, std::string(length, '\0'));
    PutBigEndian(length, &bytes);
    return bytes + type + std::string(100, '\0');
}

struct ClaimCase {
    const char* type;
    uint32_t length;
};

class PngClaimedLength : public testing::TestWithParam<ClaimCase> {};

// The chunk reader that the WIC build uses, on both builds: memory grows with the bytes that
// arrived, whatever the chunk claims; and each build's codec refuses the file with a reason.
TEST_P(PngClaimedLength, CostsOnlyTheBytesThatArrive) {
    const ClaimCase& c = GetParam();
    test::TempDir dir("png_io_");
    const std::string bytes = ClaimingFile(c.type, c.length, false);
    WriteWhole(dir.File("c.png"), bytes);
    std::FILE* f = std::fopen(dir.File("c.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // ReadPngChunks goes on from behind the lead bytes, so the file position and the contents of
    // `kept` must both stand at kPngLeadBytes.
    ASSERT_EQ(std::fseek(f, static_cast<long>(kPngLeadBytes), SEEK_SET), 0);
    std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + kPngLeadBytes);
    PngChunkInfo info;
    std::string error;
    const bool ok = ReadPngChunks(f, PngKind{8, false, false, false}, &kept, &info, &error);
    std::fclose(f);
    // A whole IEND, even with one byte of data, is accepted as the end of the chunks. The other
    // claims fail, small ones included, since the file stops after them without an IEND.
    const bool end = std::strcmp(c.type, "IEND") == 0 && c.length <= 1;
    EXPECT_EQ(ok, end) << error;
    if (!end) {
        // PNG limits a chunk's length to 2^31 - 1. 0xFFFFFFFF is above that and is refused as
        // damage; 0x7FFFFFF0 is permitted, so reading starts and runs out after 100 bytes.
        EXPECT_EQ(error, c.length == 0xFFFFFFFFu ? "the PNG data is damaged"
                                                 : "the file is truncated");
    }
    EXPECT_LE(kept.size(), bytes.size());
    // Allows for a vector that doubles as it grows, plus one reading step. A large claim makes a
    // file of 141 bytes, so the bound is 282 plus the step, against some 2 GiB claimed.
    EXPECT_LE(kept.capacity(), 2 * bytes.size() + kPngChunkStepBytes);

    Picture back;
    // The full reader refuses even the files whose IEND was accepted above, because no pixels came
    // before it.
    EXPECT_FALSE(ReadFile(dir.File("c.png"), &back, 0, &error));
    EXPECT_FALSE(error.empty());
    // With the chunk in IHDR's place a small claim makes a file of 20 or 21 bytes, less than the
    // 33 of signature and IHDR. A large one makes 116 bytes, enough to see that the length is not
    // IHDR's 13.
    WriteWhole(dir.File("first.png"), ClaimingFile(c.type, c.length, true));
    EXPECT_FALSE(ReadFile(dir.File("first.png"), &back, 0, &error));
    // Short of a whole IHDR's size when the chunk is small.
    EXPECT_EQ(error, c.length <= 1 ? "the file is truncated"
                                   : "the PNG file does not begin with its header");
}

const ClaimCase kClaims[] = {
    {"IHDR", 0}, {"IHDR", 1}, {"IHDR", 0x7FFFFFF0}, {"IHDR", 0xFFFFFFFF},
    {"PLTE", 0}, {"PLTE", 1}, {"PLTE", 0x7FFFFFF0}, {"PLTE", 0xFFFFFFFF},
    {"IDAT", 0}, {"IDAT", 1}, {"IDAT", 0x7FFFFFF0}, {"IDAT", 0xFFFFFFFF},
    {"IEND", 0}, {"IEND", 1}, {"IEND", 0x7FFFFFF0}, {"IEND", 0xFFFFFFFF},
};

INSTANTIATE_TEST_SUITE_P(EveryCriticalChunk, PngClaimedLength, testing::ValuesIn(kClaims),
                         [](const auto& info) {
                             char name[32];
                             // gtest needs unique names of letters, digits and underscores; this
                             // gives, for example, IHDR_7FFFFFF0, well within the buffer.
                             std::snprintf(name, sizeof name, "%s_%X", info.param.type,
                                           info.param.length);
                             return std::string(name);
                         });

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
    // A null pointer stands for the good file, while an empty string is a case of its own: the
    // file of no bytes.
    std::string bytes = c.bytes != nullptr ? std::string(c.bytes) : ReadWhole(good);
    // Cut before the damage is applied. `keep` must not exceed the good file's size, or resize
    // would lengthen it with zeros.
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
            // rfind from position 0 can match only at the start, so this asks whether the message
            // begins with the expected text.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_GT(error.size(), std::strlen(c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// The good file has 40 x 30 = 1200 pixels, so 1199 is refused and 1200 is read. A cut to 33 bytes
// leaves the signature and the whole IHDR; one to 20 ends inside IHDR, right after the width.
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
    // Read after the close, when bytes left in the stream's buffer would have reached the file:
    // both refusals must come before anything is written.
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
    // A second Begin is refused without upsetting the first, as the row after it is still taken.
    // One of the two rows is then missing, so Finish refuses.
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
    // Output may be buffered, so the failure can show in Begin, in a later row or not until
    // Finish. The test accepts it at any of these, and stops at the first.
    bool ok = writer.Begin(f, picture, &error);
    for (uint32_t y = 0; ok && y < picture.height; ++y)
        ok = writer.WriteRow(picture.Row(y), &error);
    ok = ok && writer.Finish(&error);
    // The file is closed while the writer still exists, so the writer's destructor must not use
    // the file.
    std::fclose(f);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadWhole(dir.File("x.png")), "old");
}

}  // namespace
}  // namespace tavrin::tools
