// The verdict on BMP headers in its words, and the 40-byte view of the later headers: read
// through the view, a file with a later header gives the bytes of the same picture in the
// 40-byte form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/memory_stream.h"
#include "tools/formats/bmp_diagnosis.h"
#include "tools/formats/bmp_header_view.h"

namespace tavrin::tools {
namespace {

// Builds BMP files in memory from a Picture and puts them to two uses. The verdict tests parse the
// head of such a file and compare the diagnosis with the expected words and flags. The view tests
// wrap a file with a later header in a BmpHeaderView and compare what it delivers with the same
// picture built again in the 40-byte form. File thus makes both the input and the expectation, so
// a change to its layout moves both. The cases of both suites start from kPal8.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Low byte first, whatever the byte order of the machine that runs the test.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Nothing here ties the fields to each other, so a case can describe a contradictory file. kPal8
// fills the struct by position: a field added or moved must be matched there.
struct Picture {
    uint32_t headerSize = 40;
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t colours = 0;         // colours-used field
    uint32_t paletteEntries = 0;  // 4-byte entries written
    std::vector<uint32_t> masks;  // inside a later header, or behind a 40-byte one
    uint32_t gap = 0;             // bytes between palette and pixel data
    std::vector<uint8_t> pixels;
    uint32_t colourSpace = 0;
};

// The file: headers, masks, palette (entry i is i, 2i, 3i), gap, pixels.
std::vector<uint8_t> File(const Picture& p) {
    std::vector<uint8_t> info;
    Put32(info, p.headerSize);
    Put32(info, static_cast<uint32_t>(p.width));
    Put32(info, static_cast<uint32_t>(p.height));
    Put16(info, 1);
    Put16(info, p.bits);
    Put32(info, p.compression);
    // Follows the pixel bytes given, not width and height, so a case that shortens the pixels
    // shortens this field too.
    Put32(info, static_cast<uint32_t>(p.pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, p.colours);
    Put32(info, p.colours);
    std::vector<uint8_t> behind;
    // Masks behind a 40-byte header are no part of it; kept in their own buffer, they escape the
    // cut to headerSize below.
    if (p.headerSize == 40) {
        for (uint32_t m : p.masks)
            Put32(behind, m);
    } else if (p.headerSize >= 52) {
        // Four mask slots are written, 0 where the case gives none; the resize below then keeps
        // three for a 52-byte header (40 + 12) and all four for 56.
        for (std::size_t i = 0; i < 4; ++i)
            Put32(info, i < p.masks.size() ? p.masks[i] : 0);
        if (p.headerSize >= 108) Put32(info, p.colourSpace);
    }
    // Cuts or pads the header to its stated size. At 16 bytes it ends after the bit depth (4 + 4 +
    // 4 + 2 + 2), and compression and all later fields are lost; at 124 the rest is zeros.
    info.resize(p.headerSize, 0);
    std::vector<uint8_t> body = info;
    body.insert(body.end(), behind.begin(), behind.end());
    for (uint32_t i = 0; i < p.paletteEntries; ++i) {
        // The casts keep the low byte: entry 200 is stored as 200, 144, 88.
        body.insert(body.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i),
                                 static_cast<uint8_t>(3 * i), 0});
    }
    // A filler other than 0, so that gap bytes wrongly delivered show up in a comparison.
    body.insert(body.end(), p.gap, 0xEE);
    // Taken before the pixels are appended, when the body ends where they begin: 14 + 40 + 1024 =
    // 1078 for kPal8.
    const uint32_t offset = static_cast<uint32_t>(14 + body.size());
    body.insert(body.end(), p.pixels.begin(), p.pixels.end());
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(file, static_cast<uint32_t>(14 + body.size()));
    Put32(file, 0);
    Put32(file, offset);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Only the first kBmpHeadBytes at most are handed over, with the size of the whole file beside
// them. A failed parse is reported but does not stop the test.
BmpVerdict Verdict(const std::vector<uint8_t>& file) {
    BmpFacts facts;
    EXPECT_TRUE(
        ParseBmpHead(file.data(), std::min(file.size(), kBmpHeadBytes), file.size(), &facts));
    return DiagnoseBmp(facts);
}

// A reason does not imply atSetUp: NoRows and NoWholeRow have one and are still not refused at
// set-up.
struct ReasonCase {
    const char* name;
    Picture picture;
    const char* reason;  // "" when readable
    bool atSetUp;
};

class VerdictTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(VerdictTest, GivesTheReasonInWords) {
    const ReasonCase& c = GetParam();
    const BmpVerdict v = Verdict(File(c.picture));
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.readable, std::string(c.reason).empty());
    EXPECT_EQ(v.refusedAtSetUp, c.atSetUp);
}

// Changes a copy, so kPal8 stays the common base; the plain function pointer admits only lambdas
// without captures.
Picture With(Picture p, void (*change)(Picture&)) {
    change(p);
    return p;
}

// Four one-byte pixels make a row of 4 bytes without padding, and two rows make the 8 pixel bytes.
// The colours field of 0 stands for the full 256 entries.
const Picture kPal8 = {40, 4, 2, 8, 0, 0, 256, {}, 0, std::vector<uint8_t>(8, 1), 0};

// The numbers in the row cases come from the geometry: 65533 one-byte pixels pad to 65536; of 8
// pixel bytes, 3 leave 5 missing and no complete row, while 5 still hold one row of 4.
INSTANTIATE_TEST_SUITE_P(
    Headers, VerdictTest,
    testing::Values(
        ReasonCase{"Readable", kPal8, "", false},
        ReasonCase{
            "Rle8AtFourBits",
            With(kPal8, [](Picture& p) { p.bits = 4, p.compression = 1, p.paletteEntries = 16; }),
            "compression 1 (RLE-8) needs 8 bits per pixel; this file has 4", true},
        ReasonCase{"Rle4AtEightBits", With(kPal8, [](Picture& p) { p.compression = 2; }),
                   "compression 2 (RLE-4) needs 4 bits per pixel; this file has 8", true},
        ReasonCase{"JpegInside",
                   With(kPal8, [](Picture& p) { p.headerSize = 124, p.compression = 4; }),
                   "compression 4 (JPEG) is not read", true},
        ReasonCase{"PngInside",
                   With(kPal8, [](Picture& p) { p.headerSize = 108, p.compression = 5; }),
                   "compression 5 (PNG) is not read", true},
        ReasonCase{"Os2Huffman",
                   With(kPal8,
                        [](Picture& p) {
                            // Compression 3 means bit fields in other headers; the 64-byte header
                            // makes it the OS/2 method.
                            p.headerSize = 64, p.bits = 1, p.compression = 3, p.paletteEntries = 2;
                        }),
                   "compression 3 (OS/2 Huffman 1D) is not read", true},
        ReasonCase{"Os2Rle24",
                   With(kPal8,
                        [](Picture& p) {
                            // Likewise 4, which is JPEG in the 124-byte header of JpegInside.
                            p.headerSize = 64, p.bits = 24, p.compression = 4, p.paletteEntries = 0;
                        }),
                   "compression 4 (OS/2 RLE-24) is not read", true},
        ReasonCase{
            "AlphaBitFieldsBehindFortyBytes",
            With(kPal8, [](Picture& p) { p.bits = 32, p.compression = 6, p.paletteEntries = 0; }),
            "compression 6 (alpha bit fields) is read only from a header of 52 bytes or more",
            true},
        ReasonCase{"TopDownRle", With(kPal8, [](Picture& p) { p.compression = 1, p.height = -2; }),
                   "an RLE picture cannot be stored top-down", true},
        ReasonCase{"TwoBits", With(kPal8, [](Picture& p) { p.bits = 2, p.paletteEntries = 4; }),
                   "2 bits per pixel is not a depth that is read (1, 4, 8, 16, 24 or 32)", true},
        ReasonCase{"HeaderOf66Bytes", With(kPal8, [](Picture& p) { p.headerSize = 66; }),
                   "an information header of 66 bytes is no BMP form that is read (12, 16 to 64, "
                   "108 or 124)",
                   true},
        ReasonCase{"RowsTooLong", With(kPal8, [](Picture& p) { p.width = 65533; }),
                   "rows of 65536 bytes are more than the 65532 that are delivered", true},
        ReasonCase{"NoRows", With(kPal8, [](Picture& p) { p.height = 0; }),
                   "the picture has no pixels", false},
        ReasonCase{"NoWholeRow", With(kPal8, [](Picture& p) { p.pixels.resize(3); }),
                   "the file ends 5 bytes before its pixel data do", false},
        // The rows there are are read and the others filled: no reason.
        ReasonCase{"ShortPixels", With(kPal8, [](Picture& p) { p.pixels.resize(5); }), "", false},
        // RLE data are read in sequence: a short image-size field is no reason.
        ReasonCase{"RleShortOfItsImageSize",
                   With(kPal8,
                        [](Picture& p) {
                            // The pair 0, 1 is the RLE end-of-bitmap code: the data end properly
                            // without setting a pixel.
                            p.compression = 1, p.pixels = {0, 1};
                        }),
                   "", false}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// Everything the view gives, read from 0 to its end.
std::vector<uint8_t> ReadAll(ConvStream& stream) {
    std::vector<uint8_t> out;
    EXPECT_NE(stream.Seek(0, 0, 0), 0);
    // An odd size makes requests straddle the borders of the parts: the eighth asks for bytes 49
    // to 55, across the end of the headers at 54. Short reads are accepted; only 0 or less ends
    // the loop.
    uint8_t chunk[7];
    for (int32_t n; (n = stream.Read(chunk, sizeof chunk)) > 0;)
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

struct TwinCase {
    const char* name;
    Picture later;
};

class ViewTest : public testing::TestWithParam<TwinCase> {};

TEST_P(ViewTest, ShowsTheFortyByteFormOfThePicture) {
    Picture later = GetParam().later;
    const std::vector<uint8_t> file = File(later);
    test::MemoryStream stream(file);
    BmpHeaderView view(&stream, file.size());
    ASSERT_TRUE(view.isBmp());
    EXPECT_TRUE(view.facts().throughView());

    Picture twin = later;
    twin.headerSize = 40;
    twin.gap = 0;  // the view puts the pixel data right behind the palette
    // A 40-byte header cannot carry compression 6, as AlphaBitFieldsBehindFortyBytes shows. This
    // must come before the next line, which would otherwise drop the masks of that case.
    if (twin.compression == 6) twin.compression = 3;
    if (!(twin.compression == 3 && (twin.bits == 16 || twin.bits == 32))) twin.masks.clear();
    // Only three masks follow a 40-byte header, so V3AlphaBitFields loses its alpha mask; the
    // minimum keeps an empty list empty.
    twin.masks.resize(std::min<std::size_t>(twin.masks.size(), 3));
    std::vector<uint8_t> expected = File(twin);
    // The file-size field is the file's own; fields that a short OS/2 2.x header lacks are 0.
    std::memcpy(expected.data() + 2, file.data() + 2, 4);
    // For the 16-byte header this clears bytes 30 to 53, where File gave the twin an image size
    // and resolutions that the later file has no room for.
    if (later.headerSize < 40)
        std::fill(expected.begin() + 14 + later.headerSize, expected.begin() + 54, 0);
    EXPECT_EQ(ReadAll(view), expected);
}

INSTANTIATE_TEST_SUITE_P(
    LaterHeaders, ViewTest,
    testing::Values(
        TwinCase{"V5Palette", With(kPal8,
                                   [](Picture& p) {
                                       // Both counts change together, since a colours field of 0
                                       // would announce 256 entries.
                                       p.headerSize = 124, p.colours = 200, p.paletteEntries = 200;
                                   })},
        TwinCase{"V4RleBehindAGap", With(kPal8,
                                         [](Picture& p) {
                                             // The pixels are a run of four 1s, end of line, four
                                             // 2s, end of bitmap. They move from offset 1156 in
                                             // the file to 1078 in the view.
                                             p.headerSize = 108, p.compression = 1,
                                             p.paletteEntries = 256, p.gap = 10,
                                             p.pixels = {4, 1, 0, 0, 4, 2, 0, 1};
                                         })},
        TwinCase{"V2Masks565", With(kPal8,
                                    [](Picture& p) {
                                        // The masks lie at bytes 54 to 65 in both forms, inside
                                        // the 52-byte header or behind the 40-byte one, so the
                                        // pixel data stay at 66.
                                        p.headerSize = 52, p.bits = 16, p.compression = 3,
                                        p.paletteEntries = 0, p.masks = {0xF800, 0x7E0, 0x1F};
                                    })},
        TwinCase{"V3AlphaBitFields", With(kPal8,
                                          [](Picture& p) {
                                              p.headerSize = 56, p.bits = 32, p.compression = 6,
                                              p.paletteEntries = 0,
                                              p.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                              p.pixels.assign(32, 7);
                                          })},
        TwinCase{"V5TopDown24", With(kPal8,
                                     [](Picture& p) {
                                         // Rows of 12 bytes, two of them; the negative height must
                                         // come through unchanged.
                                         p.headerSize = 124, p.bits = 24, p.height = -2,
                                         p.paletteEntries = 0, p.gap = 3, p.pixels.assign(24, 9);
                                     })},
        TwinCase{
            "Os2SixteenBytes",
            With(kPal8, [](Picture& p) { p.headerSize = 16, p.bits = 4, p.paletteEntries = 16; })},
        TwinCase{"Os2SixtyFourBytes", With(kPal8,
                                           [](Picture& p) {
                                               // The pixel data move from 162 (14 + 64 + 80 + 4) to
                                               // 134 (54 + 80).
                                               p.headerSize = 64, p.colours = 20,
                                               p.paletteEntries = 20, p.gap = 4;
                                           })}),
    [](const testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::tools
