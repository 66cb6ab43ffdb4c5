// The netpbm reader and writer of the host program, on both builds: the round trip of every
// depth through every form, headers and samples of every kind, and refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/formats/netpbm_read.h"
#include "tools/formats/netpbm_write.h"

namespace tavrin::tools {
namespace {

using Rgb = std::array<uint8_t, 3>;

// The file's bytes in a file of the test's own, opened for reading from the start.
class BytesFile {
  public:
    // The file is written in binary mode so that sample bytes equal to a newline are not
    // translated on Windows, and closed before it is opened again so that everything buffered has
    // reached the disk when the reader starts.
    explicit BytesFile(const std::string& bytes) : dir_("netpbm_test_") {
        path_ = dir_.File("in");
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        file_ = std::fopen(path_.c_str(), "rb");
    }
    // The body runs before the members are destroyed, so the file is already closed when the
    // directory's own destructor runs; Windows does not normally delete a file that is still open.
    ~BytesFile() { std::fclose(file_); }
    std::FILE* get() const { return file_; }

  private:
    // Declared before the path, which is built from it, and destroyed after it.
    test::TempDir dir_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Gives a pixel's colour whatever the depth, so that pictures of different depths can be compared.
// Palette pixels are packed from the high bits down: at 1 bit, pixel 9 is in byte 1, shifted right
// by 7 - 1 = 6; at 4 bits, an even x is the high half of its byte.
Rgb ColourAt(const Picture& p, const uint8_t* row, uint32_t x) {
    switch (p.bitCount) {
        case 1:
            return p.palette[(row[x / 8] >> (7 - x % 8)) & 1];
        case 4:
            return p.palette[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF];
        case 8:
            return p.palette[row[x]];
        default:
            // At 24 bits a row holds blue, green, red, so the order is turned round here.
            return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
}

// The outcome of one read. On a failure `error` holds the reader's words, while the pixels and
// warnings stay empty even if the header was good.
struct Read {
    bool ok = false;
    std::string error;
    Picture picture;  // pixels top row first
    std::vector<std::string> warnings;
};

// Drives the reader in the order it needs: Begin for the header, ReadRow once for each row from
// the top, and Warnings last. A maxPixels of 0 sets no limit.
Read ReadAll(std::FILE* file, uint64_t maxPixels = 0) {
    Read r;
    NetpbmReader reader(file);
    if (!reader.Begin(&r.picture, maxPixels, &r.error)) return r;
    // Begin only describes the picture; the memory for the rows is the caller's to provide.
    EXPECT_TRUE(r.picture.pixels.empty());
    // Widened before multiplying, so that the size of a large picture is worked out in size_t.
    std::vector<uint8_t> rows(static_cast<std::size_t>(r.picture.rowBytes) * r.picture.height);
    for (uint32_t y = 0; y < r.picture.height; ++y) {
        if (!reader.ReadRow(rows.data() + static_cast<std::size_t>(y) * r.picture.rowBytes,
                            &r.error)) {
            return r;
        }
    }
    // The rows go into the picture only once all have been read, so a failure halfway leaves no
    // partial pixels behind. Warnings are taken after that because some depend on the samples: two
    // files with the same maxval 65535 header differ in whether they warn.
    r.picture.pixels = std::move(rows);
    r.warnings = reader.Warnings();
    r.ok = true;
    return r;
}

Read ReadBytes(const std::string& bytes, uint64_t maxPixels = 0) {
    BytesFile file(bytes);
    return ReadAll(file.get(), maxPixels);
}

// ----- headers and samples of every kind ---------------------------------------------------------

struct ReadCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // A std::string rather than a C string, since raw samples may be zero bytes.
    std::string bytes;
    uint16_t bitCount;  // 0: refused
    std::vector<Rgb> colours;  // the pixels, row by row; or the error's words
    // Matched as a part of the message, not the whole. In a case that is read, words here also
    // mean exactly one warning.
    std::string errorOrWarning;  // "" for a clean read
};

// Lets googletest print a case by its name.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.name;
}

class NetpbmReadTest : public testing::TestWithParam<ReadCase> {};

// A bitCount of 0 takes the refusal path and checks only the error. Otherwise depth, colours, row
// padding and warnings are all checked.
TEST_P(NetpbmReadTest, GivesThePixelsAndWords) {
    const ReadCase& c = GetParam();
    const Read r = ReadBytes(c.bytes);
    if (c.bitCount == 0) {
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.errorOrWarning), std::string::npos) << r.error;
        return;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.picture.bitCount, c.bitCount);
    // Must stop the test on a mismatch, because the loop below indexes the expected colours by y *
    // width + x.
    ASSERT_EQ(static_cast<std::size_t>(r.picture.width) * r.picture.height, c.colours.size());
    for (uint32_t y = 0; y < r.picture.height; ++y) {
        const uint8_t* row = r.picture.Row(y);
        for (uint32_t x = 0; x < r.picture.width; ++x) {
            EXPECT_EQ(ColourAt(r.picture, row, x), c.colours[y * r.picture.width + x])
                << "pixel " << x << ", " << y;
        }
        // Padding after the last pixel is clear.
        const uint32_t used = (r.picture.width * r.picture.bitCount + 7) / 8;
        for (uint32_t i = used; i < r.picture.rowBytes; ++i)
            EXPECT_EQ(row[i], 0) << "padding byte " << i;
        // At 1 bit and 10 pixels, 2 bytes are used and 16 - 10 = 6 bits are spare, so the mask is
        // 0x3F. RawPbmPaddingBitsIgnored sets exactly those bits in the file, and they must not
        // reach the row.
        if (r.picture.width * r.picture.bitCount % 8 != 0) {
            const int spare = 8 - static_cast<int>(r.picture.width * r.picture.bitCount % 8);
            EXPECT_EQ(row[used - 1] & ((1 << spare) - 1), 0) << "padding bits";
        }
    }
    if (c.errorOrWarning.empty()) {
        // The message is evaluated only when the check fails, and then there is a first warning to
        // show.
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    } else {
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_NE(r.warnings[0].find(c.errorOrWarning), std::string::npos) << r.warnings[0];
    }
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
Rgb Grey(uint8_t v) {
    return {v, v, v};
}
// Takes ints so that values such as 0xFF can be listed without a narrowing error, and appends them
// one by one so that zeros are kept. Each value should be from 0 to 255.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Samples are scaled by 255 / maxval and rounded: 5 of 15 gives 85, 1 of 7 gives 36, and 500 of
// 1000 (bytes 01 F4, high byte first) gives 128. A 16-bit sample is exact when it is a multiple of
// 257, as 0x8080 = 128 * 257 is; 0x8000 is not, hence the warning. Bits have opposite senses: 1 is
// black in P1 and P4, but white in a PAM of type BLACKANDWHITE.
const ReadCase kReadCases[] = {
    {"PlainPbmWithComments", "P1\n# made by hand\n3 2 # size\n1 0 1\n010\n", 1,
     {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}, ""},
    {"RawPbmPaddingBitsIgnored", "P4 10 2\n" + Bytes({0xFF, 0xFF, 0x00, 0x3F}), 1,
     {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
      kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite}, ""},
    {"PlainPgmMaxval15Exact", "P2 2 2 15\n0 15\n# a comment between samples\n5 10\n", 8,
     {Grey(0), Grey(255), Grey(85), Grey(170)}, ""},
    {"RawPgm", "P5 3 1 255\n" + Bytes({0, 128, 255}), 8, {Grey(0), Grey(128), Grey(255)}, ""},
    {"RawPgm16BitFrom8BitIsExact", "P5 2 1 65535\n" + Bytes({0x80, 0x80, 0xFF, 0xFF}), 8,
     {Grey(128), Grey(255)}, ""},
    {"RawPgm16BitLoses", "P5 2 1 65535\n" + Bytes({0x80, 0x00, 0x00, 0x01}), 8,
     {Grey(128), Grey(0)}, "samples of maxval 65535 scaled to 8 bits"},
    {"RawPgmMaxval1000Loses", "P5 1 1 1000\n" + Bytes({0x01, 0xF4}), 8, {Grey(128)},
     "samples of maxval 1000 scaled to 8 bits"},
    {"PlainPpm", "P3\n2 1\n255\n255 0 0  0 0 255\n", 24, {{255, 0, 0}, {0, 0, 255}}, ""},
    {"RawPpmCommentAfterMaxval", "P6 1 1 255#c\n" + Bytes({1, 2, 3}), 24, {{1, 2, 3}}, ""},
    {"RawPpmMaxval7", "P6 1 1 7\n" + Bytes({7, 0, 1}), 24, {{255, 0, 36}}, ""},
    {"PamRgb", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" +
                   Bytes({9, 8, 7, 6, 5, 4}),
     24, {{9, 8, 7}, {6, 5, 4}}, ""},
    {"PamRgbAlphaDropped",
     "P7\n# comment\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
         Bytes({9, 8, 7, 0}),
     24, {{9, 8, 7}}, "alpha dropped"},
    {"PamGrayscale16Bit",
     "P7\nWIDTH 1\nHEIGHT 2\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
         Bytes({0xFF, 0xFF, 0, 0}),
     8, {Grey(255), Grey(0)}, ""},
    {"PamGrayscaleAlphaDropped",
     "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
         Bytes({10, 255, 20, 0}),
     8, {Grey(10), Grey(20)}, "alpha dropped"},
    {"PamBlackAndWhite",
     "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
         Bytes({0, 1, 0}),
     1, {kBlack, kWhite, kBlack}, ""},
    {"PamWithoutTypeByDepth", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n" +
                                  Bytes({1, 2, 3}),
     24, {{1, 2, 3}}, ""},
    {"SecondPictureIgnored", "P5 1 1 255\n" + Bytes({7}) + "\nP5 1 1 255\n" + Bytes({9}), 8,
     {Grey(7)}, "only the first is read"},
    {"NotNetpbm", "P8 1 1 255\n", 0, {}, "not a PNG or netpbm file"},
    {"Truncated", "P6 2 2 255\n" + Bytes({1, 2, 3}), 0, {}, "the file is truncated"},
    {"TruncatedHeader", "P6 2 2", 0, {}, "the file is truncated"},
    {"ZeroWidth", "P5 0 1 255\n", 0, {}, "invalid size"},
    {"HugeWidth", "P5 99999999999 1 255\n", 0, {}, "width is too large"},
    {"MaxvalZero", "P5 1 1 0\n", 0, {}, "maxval 0 is not between 1 and 65535"},
    {"Maxval70000", "P5 1 1 70000\n", 0, {}, "maxval 70000 is not between 1 and 65535"},
    {"RawSampleAboveMaxval", "P5 1 1 100\n" + Bytes({101}), 0, {}, "more than maxval 100"},
    {"PlainSampleAboveMaxval", "P2 1 1 100\n101\n", 0, {}, "more than maxval 100"},
    {"PlainSampleNotANumber", "P2 1 1 100\nx\n", 0, {}, "a sample is not a number"},
    {"PlainPbmBadPixel", "P1 1 1\n2\n", 0, {}, "not 0 or 1"},
    {"HeaderLetters", "P6 a 1 255\n", 0, {}, "width is not a number"},
    {"PamUnknownType", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", 0,
     {}, "TUPLTYPE CMYK is not one tavrin reads"},
    {"PamDepthMismatch", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 0,
     {}, "needs DEPTH 3, not 1"},
    {"PamBlackAndWhiteMaxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE "
                               "BLACKANDWHITE\nENDHDR\n",
     0, {}, "needs MAXVAL 1"},
    {"PamMissingHeight", "P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", 0, {}, "has no HEIGHT"},
    {"PamUnknownLine", "P7\nWIDTH 1\nCOLOURS 3\n", 0, {}, "unknown line 'COLOURS'"},
    {"PamLongLine", "P7\nTUPLTYPE " + std::string(300, 'A') + "\n", 0, {}, "longer than 255"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NetpbmReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

// Every maxval of one byte keeps its levels apart, and the loss is seen only where it is real.
TEST(NetpbmRead, MaxvalScalingLosesOnlyAbove255) {
    // The values sit on both sides of 255, where a raw sample grows from one byte to two. A
    // picture maxval + 1 pixels wide holds every level once, pixel v having sample v; maxval 3
    // should give 0, 85, 170, 255.
    for (uint32_t maxval : {1u, 3u, 15u, 100u, 254u, 255u, 256u, 4095u, 65535u}) {
        std::string bytes = "P5 " + std::to_string(maxval + 1) + " 1 " + std::to_string(maxval) + "\n";
        for (uint32_t v = 0; v <= maxval; ++v) {
            if (maxval > 255) bytes.push_back(static_cast<char>(v >> 8));
            bytes.push_back(static_cast<char>(v & 0xFF));
        }
        const Read r = ReadBytes(bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.picture.pixels[0], 0);
        EXPECT_EQ(r.picture.pixels[maxval], 255);
        // Order is checked only up to 255: with more levels than a byte can hold, some must share
        // a value.
        for (uint32_t v = 1; v <= maxval && maxval <= 255; ++v)
            EXPECT_LT(r.picture.pixels[v - 1], r.picture.pixels[v]) << maxval << ": " << v;
        EXPECT_EQ(r.warnings.size(), maxval > 255 ? 1u : 0u) << maxval;
    }
}

// The limit holds at Begin, from the header alone; without a limit, a header that claims more
// than the file holds takes no pixel memory and fails as truncated at its first row.
TEST(NetpbmRead, PixelLimitBeforeAnyPixelMemory) {
    const std::string header = "P6 100000 100000 255\n";
    // The whole message is compared, since it must name the size, the limit and the option that
    // changes it.
    Read r = ReadBytes(header, 178956970);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "100000 x 100000 is more than the limit of 178956970 pixels (see --max-pixels)");
    BytesFile file(header);
    // The reader is driven by hand here because ReadAll would first allocate every row, about 30
    // GB for this header. One row takes only about 300000 bytes.
    NetpbmReader reader(file.get());
    Picture picture;
    std::string error;
    ASSERT_TRUE(reader.Begin(&picture, 0, &error)) << error;
    EXPECT_TRUE(picture.pixels.empty());
    std::vector<uint8_t> row(picture.rowBytes);
    EXPECT_FALSE(reader.ReadRow(row.data(), &error));
    EXPECT_EQ(error, "the file is truncated");
}

// ----- the round trip ------------------------------------------------------------------------------

// A picture whose palette is black and white, greys or colours, or one of 24 bits.
enum class Palette { BlackWhite, Greys, Colours };

// One way of writing a picture and what should come back from it.
struct TripCase {
    uint16_t bitCount;
    Palette palette;
    NetpbmForm form;
    const char* magic;       // what the file starts with
    // Can differ from bitCount, because a form stores 1-bit, 8-bit grey or 24-bit pixels: a 4-bit
    // grey picture comes back with 8 bits.
    uint16_t readBitCount;   // what comes back
    // All the writer's warnings, joined with "; " and compared as a whole.
    const char* warning;     // the writer's, or ""
};

std::ostream& operator<<(std::ostream& out, const TripCase& c) {
    return out << c.bitCount << "-bit " << static_cast<int>(c.palette) << " as " << c.magic;
}

// The seed depends only on width and depth, so each run makes the same picture and a failure can
// be repeated.
Picture RandomPicture(uint32_t width, uint32_t height, uint16_t bitCount, Palette palette) {
    std::mt19937 random(width * 31 + bitCount);
    Picture p;
    p.Allocate(width, height, bitCount);
    for (std::size_t i = 0; i < p.palette.size(); ++i) {
        const auto v = static_cast<uint8_t>(random());
        // Black and white alternate by index, so a 1-bit picture has black at 0 and white at 1.
        p.palette[i] = palette == Palette::BlackWhite ? (i % 2 == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255})
                       : palette == Palette::Greys
                           ? Rgb{v, v, v}
                           : Rgb{v, static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    }
    const uint64_t bits = static_cast<uint64_t>(width) * bitCount;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint64_t b = 0; b < bits; ++b) {
            // Bits are only ever set, which relies on rows that start clear. The loop ends at the
            // last pixel's last bit, so padding is left alone: 9 pixels of 4 bits stop at bit 35,
            // the 0x10 of byte 4.
            if (random() & 1) p.Row(y)[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
        }
    }
    return p;
}

// What a pixel becomes in a form that cannot hold it: luma for grey, then the middle for black.
Rgb Expected(const TripCase& c, Rgb colour) {
    // A 24-bit form holds any colour, so nothing is lost.
    if (c.readBitCount == 24) return colour;
    uint8_t grey = colour[0];
    if (colour[0] != colour[1] || colour[1] != colour[2]) {
        // The weights add up to 256 and the 128 rounds to nearest. Pure red gives (77 * 255 + 128)
        // >> 8 = 77, which becomes black at 1 bit; pure green gives 149, which becomes white.
        grey = static_cast<uint8_t>((77u * colour[0] + 150u * colour[1] + 29u * colour[2] + 128) >> 8);
    }
    if (c.readBitCount == 1) grey = grey >= 128 ? 255 : 0;
    return {grey, grey, grey};
}

class NetpbmRoundTripTest : public testing::TestWithParam<TripCase> {};

TEST_P(NetpbmRoundTripTest, ReadsBackWhatWasWritten) {
    const TripCase& c = GetParam();
    test::TempDir dir("netpbm_trip_");
    const std::string path = dir.File("out");
    // Odd widths all, so the last byte of a row is partly unused at 1 and at 4 bits.
    for (uint32_t width : {1u, 7u, 9u, 33u}) {
        const Picture picture = RandomPicture(width, 5, c.bitCount, c.palette);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // A new writer for each width, so warnings don't carry over. The calls go Begin, WriteRow
        // from the top row down, Finish, then fclose, whose result counts too because buffered
        // bytes may fail to be written only there.
        NetpbmWriter writer(c.form);
        std::string error;
        ASSERT_TRUE(writer.Begin(out, picture, &error)) << error;
        for (uint32_t y = 0; y < picture.height; ++y)
            ASSERT_TRUE(writer.WriteRow(picture.Row(y), &error)) << error;
        ASSERT_TRUE(writer.Finish(&error)) << error;
        ASSERT_EQ(std::fclose(out), 0);
        std::string warnings;
        for (const std::string& warning : writer.Warnings())
            warnings += (warnings.empty() ? "" : "; ") + warning;
        EXPECT_EQ(warnings, c.warning) << "width " << width;

        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // Two characters are read into three zeroed ones, which leaves the terminator that the
        // string comparison needs.
        char magic[3] = {};
        ASSERT_EQ(std::fread(magic, 1, 2, in), 2u);
        EXPECT_STREQ(magic, c.magic);
        // The reader has to see the magic as well.
        std::rewind(in);
        const Read r = ReadAll(in);
        std::fclose(in);
        ASSERT_TRUE(r.ok) << r.error;
        // Any loss was reported when writing; the file itself must read without one.
        EXPECT_TRUE(r.warnings.empty());
        ASSERT_EQ(r.picture.width, width);
        ASSERT_EQ(r.picture.height, picture.height);
        ASSERT_EQ(r.picture.bitCount, c.readBitCount);
        for (uint32_t y = 0; y < picture.height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Compares colours rather than bytes, since the depth and palette read back may
                // not be those written.
                ASSERT_EQ(ColourAt(r.picture, r.picture.Row(y), x),
                          Expected(c, ColourAt(picture, picture.Row(y), x)))
                    << "width " << width << ", pixel " << x << ", " << y;
            }
        }
    }
}

const char kGreyed[] = "colours made grey";
const char kCut[] = "greys cut to black and white";
// With Pnm and Pam the palette's colours decide, not the depth alone: a 1-bit picture in two
// colours becomes P6 with 24 bits. Forcing a colour picture into Pbm loses twice, first to grey
// and then to black and white, so both warnings come in that order.
const TripCase kTripCases[] = {
    // The form that fits, as .pnm and .pam choose it.
    {1, Palette::BlackWhite, NetpbmForm::Pnm, "P4", 1, ""},
    {4, Palette::Greys, NetpbmForm::Pnm, "P5", 8, ""},
    {8, Palette::Greys, NetpbmForm::Pnm, "P5", 8, ""},
    {1, Palette::Colours, NetpbmForm::Pnm, "P6", 24, ""},
    {8, Palette::Colours, NetpbmForm::Pnm, "P6", 24, ""},
    {24, Palette::Colours, NetpbmForm::Pnm, "P6", 24, ""},
    {1, Palette::BlackWhite, NetpbmForm::Pam, "P7", 1, ""},
    {4, Palette::Greys, NetpbmForm::Pam, "P7", 8, ""},
    {4, Palette::Colours, NetpbmForm::Pam, "P7", 24, ""},
    {24, Palette::Colours, NetpbmForm::Pam, "P7", 24, ""},
    // Forced forms, as .pbm, .pgm and .ppm name them.
    {1, Palette::BlackWhite, NetpbmForm::Pbm, "P4", 1, ""},
    {8, Palette::Greys, NetpbmForm::Pbm, "P4", 1, kCut},
    {24, Palette::Colours, NetpbmForm::Pbm, "P4", 1, "colours made grey; greys cut to black and white"},
    {1, Palette::BlackWhite, NetpbmForm::Pgm, "P5", 8, ""},
    {8, Palette::Colours, NetpbmForm::Pgm, "P5", 8, kGreyed},
    {24, Palette::Colours, NetpbmForm::Pgm, "P5", 8, kGreyed},
    {1, Palette::BlackWhite, NetpbmForm::Ppm, "P6", 24, ""},
    {4, Palette::Greys, NetpbmForm::Ppm, "P6", 24, ""},
    {8, Palette::Colours, NetpbmForm::Ppm, "P6", 24, ""},
    {24, Palette::Colours, NetpbmForm::Ppm, "P6", 24, ""},
};

// Builds names such as 4BitGreysAsP5Pnm. The Pnm ending keeps apart cases that reach the same
// magic by choice and by force, as 24BitAsP6Pnm and 24BitAsP6 do; googletest requires the names to
// be unique.
std::string TripName(const testing::TestParamInfo<TripCase>& info) {
    // Indexed by the enum's value, so the order must follow that of Palette.
    static const char* const kPalettes[] = {"BlackWhite", "Greys", "Colours"};
    const TripCase& c = info.param;
    return std::to_string(c.bitCount) + "Bit" +
           (c.bitCount == 24 ? "" : kPalettes[static_cast<int>(c.palette)]) + "As" + c.magic +
           (c.form == NetpbmForm::Pnm ? "Pnm" : "");
}

INSTANTIATE_TEST_SUITE_P(Forms, NetpbmRoundTripTest, testing::ValuesIn(kTripCases), TripName);

}  // namespace
}  // namespace tavrin::tools
