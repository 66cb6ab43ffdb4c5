// The write family as a host drives it: set-up and its refusals, headers, bands, finishing,
// faults of the stream at every call, and the write-then-read round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/write_state.h"
#include "platform/platform.h"
#include "tests/bmpwrite/write_harness.h"
#include "tests/support/host_raise.h"
#include "tests/support/module_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/module/dialog_script.h"

namespace tavrin::test {
namespace {

using bmp::LoadU16;
using bmp::LoadU32;

// A settings file holding the export form under the module's section and key, removed at the end.
class TempProfile {
  public:
    // In a folder of this process's own: ctest runs the cases in parallel processes.
    explicit TempProfile(const char* form) : dir_("tavrin-write-test-"), path_(dir_.File("x.ini")) {
        // With a null form no settings file is written, and path() names a file that does not
        // exist.
        if (form != nullptr) {
            platform::WriteProfileString(SettingsSection().c_str(), FormatKey().c_str(), form,
                                         path_.c_str());
        }
    }
    const char* path() const { return path_.c_str(); }

  private:
    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // built from this folder.
    TempDir dir_;
    std::string path_;
};

// A pass opened on a record, closed by the clean-up whatever the test did.
struct OpenPass {
    // The status is kept for the test to check, since GoogleTest's ASSERT macros cannot be used in
    // a constructor. The settings file is null here, so the form comes from the option list.
    OpenPass(const TestPicture& picture, const char* form, ConvStream* stream)
        : list(form), desc(WriteDesc(picture, stream, nullptr)) {
        status = PassExports().setup(&desc, list.ref(), 0);
    }
    // Runs before the members are destroyed, so the list still exists during the clean-up. It is
    // also right after a refused set-up: filterState is then still null, which the clean-up
    // accepts.
    ~OpenPass() { PassExports().cleanUp(&desc); }
    BmpWriteState* state() const { return WriteStateOf(desc); }

    HostOptionList list;
    ConvImageDesc desc;
    int32_t status;
};

// A picture with a size but no rows, for tests that stop at set-up or at the headers. RefusalTest
// asks for pictures of about 2 GB, which could not reasonably be allocated. Do not pass one to
// WritePicture with a height above zero, because that copies rows.
TestPicture Blank(uint32_t width, uint32_t height, uint16_t bitCount) {
    TestPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bitCount = bitCount;
    picture.rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(width, bitCount));
    return picture;
}

// Each byte becomes two digits and a space, so expected strings end in a space as well. The cell
// holds those three characters and the closing zero.
std::string Hex(const uint8_t* bytes, std::size_t count) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
        out += cell;
    }
    return out;
}

// ----- set-up: geometry -----------------------------------------------------------------------

struct GeometryCase {
    uint32_t width;
    uint16_t bitCount;
    uint32_t height;
    uint32_t rowBytes;
    // The expected heights equal 32512 divided by the bytes of a row, rounded down, then held
    // between 1 and the picture's height. At 640 bytes a row that is 50; at 52 bytes it is 625.
    uint32_t plainBandHeight;
    uint32_t rleBandHeight;  // 0: RLE not allowed
    // Each RLE row is given rowBytes * 3 / 2 + 16 bytes, and the area holds one band of them. For
    // 640 bytes that is 976; 32512 / 976 gives 33 rows, and 33 * 976 = 32208.
    uint32_t rleWorkArea;
};
// GoogleTest finds PrintTo by the type of its argument and uses it to name the case in messages.
// Without it the struct would be printed as raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.bitCount;
}

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// Sets the same picture up twice, first uncompressed and then as RLE, and compares what the record
// tells the host. No stream is given, so set-up has to manage without one.
TEST_P(GeometryTest, AnnouncesRowsAndBands) {
    const GeometryCase& c = GetParam();
    TestPicture picture = Blank(c.width, c.height, c.bitCount);
    {
        // The inner scope closes the uncompressed pass, clean-up included, before the RLE pass
        // opens.
        OpenPass pass(picture, "Win", nullptr);
        ASSERT_EQ(pass.status, CONV_OK);
        EXPECT_EQ(pass.desc.rowBytes, c.rowBytes);
        EXPECT_EQ(pass.desc.bandHeight, c.plainBandHeight);
        EXPECT_EQ(pass.desc.accessMode, 3);
        // These five fields are expected to hold the same values whatever the picture's size and
        // depth.
        EXPECT_EQ(pass.desc.word32, 1);
        EXPECT_EQ(pass.desc.dword40, 1u);
        EXPECT_EQ(pass.desc.dword48, 1u);
        EXPECT_EQ(pass.desc.word74, 2);
        EXPECT_EQ(pass.desc.word76, 0);
        ASSERT_NE(pass.state(), nullptr);
        EXPECT_EQ(pass.state()->rle, 0u);
        EXPECT_EQ(pass.state()->os2, 0u);
        // Stays 0 until the header is written; HeaderTest checks the value it gets then.
        EXPECT_EQ(pass.state()->dataOffset, 0u);
        EXPECT_EQ(pass.state()->rleBufferSize, 0u);
    }
    OpenPass pass(picture, "RLE", nullptr);
    ASSERT_EQ(pass.status, CONV_OK);
    // Where the depth does not allow RLE, set-up falls back to Win and also rewrites the list
    // entry, so the host sees the form really used.
    EXPECT_EQ(pass.list.Form(), c.rleBandHeight != 0 ? "RLE" : "Win");
    if (c.rleBandHeight == 0) {
        EXPECT_EQ(pass.state()->rle, 0u);
        EXPECT_EQ(pass.desc.bandHeight, c.plainBandHeight);
        return;
    }
    EXPECT_EQ(pass.state()->rle, 1u);
    // Mode 2 means stored order, from the bottom row up. Compressed rows vary in length, so the
    // place of a row in the file is not known before the rows under it are written.
    EXPECT_EQ(pass.desc.accessMode, 2);
    EXPECT_EQ(pass.desc.bandHeight, c.rleBandHeight);
    EXPECT_EQ(pass.state()->rleBufferSize, c.rleWorkArea);
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryTest,
                         ::testing::Values(GeometryCase{640, 8, 480, 640, 50, 33, 32208},
                                           GeometryCase{640, 4, 480, 320, 101, 65, 32240},
                                           GeometryCase{100, 4, 1000, 52, 625, 345, 32430},
                                           GeometryCase{1, 8, 1, 4, 1, 1, 22},
                                           GeometryCase{640, 8, 20, 640, 20, 20, 19520},
                                           GeometryCase{1024, 24, 768, 3072, 10, 0, 0},
                                           GeometryCase{30000, 8, 10, 30000, 1, 1, 45016},
                                           // The height is 0: still one row a band.
                                           GeometryCase{640, 8, 0, 640, 1, 1, 976},
                                           // W exactly the budget, and just above it.
                                           GeometryCase{21664, 8, 5, 21664, 1, 1, 32512},
                                           GeometryCase{21665, 8, 5, 21668, 1, 1, 32518},
                                           GeometryCase{33000, 8, 5, 33000, 1, 1, 49516}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite. The height is part of the name because 640
                             // pixels at 8 bits occurs with three heights.
                             const GeometryCase& c = info.param;
                             return "W" + std::to_string(c.width) + "_B" +
                                    std::to_string(c.bitCount) + "_H" + std::to_string(c.height);
                         });

// ----- set-up: the export form ----------------------------------------------------------------

struct FormCase {
    const char* name;
    uint16_t bitCount;
    const char* optionForm;   // null: the list has no entry
    const char* profileForm;  // null: the settings file has no entry
    uint32_t rle;
    uint32_t os2;
    // The spelling expected in the list afterwards. Set-up stores its own form of the name, so
    // "rLe" comes back as "RLE" and an unknown name as "Win".
    const char* stored;
};
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class FormChoiceTest : public ::testing::TestWithParam<FormCase> {};

// Covers the order in which the form is looked up: the list's entry first, then the settings file,
// and Win if neither has one. The depth is applied after that, so RLE at 1 or 24 bits ends as Win.
TEST_P(FormChoiceTest, ChoosesAndStoresTheForm) {
    const FormCase& c = GetParam();
    TempProfile profile(c.profileForm);
    TestPicture picture = Blank(16, 4, c.bitCount);
    HostOptionList list(c.optionForm);
    // The record is built by hand and not through OpenPass, which passes no settings file and
    // would not let the test look at the record after the clean-up.
    ConvImageDesc desc = WriteDesc(picture, nullptr, profile.path());
    ASSERT_EQ(PassExports().setup(&desc, list.ref(), 0), CONV_OK);
    BmpWriteState* state = WriteStateOf(desc);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->rle, c.rle);
    EXPECT_EQ(state->os2, c.os2);
    EXPECT_EQ(desc.accessMode, c.rle != 0 ? 2 : 3);
    EXPECT_EQ(list.Form(), c.stored);
    PassExports().cleanUp(&desc);
    // The clean-up must clear the pointer as well as free the state, or a second clean-up would
    // act on freed memory.
    EXPECT_EQ(desc.filterState, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormChoiceTest,
    ::testing::Values(FormCase{"RleRefusedAt24", 24, "RLE", nullptr, 0, 0, "Win"},
                      FormCase{"RleRefusedAt1", 1, "RLE", nullptr, 0, 0, "Win"},
                      FormCase{"ProfileRleLowerCase", 8, nullptr, "rle", 1, 0, "RLE"},
                      FormCase{"ListBeatsProfile", 8, "OS2", "RLE", 0, 1, "OS2"},
                      FormCase{"EmptyListValueIsWin", 8, "", "RLE", 0, 0, "Win"},
                      FormCase{"WinByName", 4, "Win", nullptr, 0, 0, "Win"},
                      FormCase{"MixedCaseRle", 4, "rLe", nullptr, 1, 0, "RLE"},
                      FormCase{"MixedCaseOs2", 8, "oS2", nullptr, 0, 1, "OS2"},
                      FormCase{"Os2At4", 4, "OS2", nullptr, 0, 1, "OS2"},
                      FormCase{"Os2At24", 24, "OS2", nullptr, 0, 1, "OS2"},
                      FormCase{"SlashedOs2IsWin", 8, "OS/2", nullptr, 0, 0, "Win"},
                      FormCase{"WindowsIsWin", 8, "Windows", nullptr, 0, 0, "Win"},
                      FormCase{"NothingAnywhere", 8, nullptr, nullptr, 0, 0, "Win"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupTest, WithoutAListTheProfileDecidesAndNothingIsStored) {
    TempProfile profile("RLE");
    TestPicture picture = Blank(16, 4, 8);
    ConvImageDesc desc = WriteDesc(picture, nullptr, profile.path());
    // Here the pointer to the list is itself null, unlike in the next test, so set-up has nowhere
    // to store the chosen form and must still succeed.
    ASSERT_EQ(PassExports().setup(&desc, nullptr, 0), CONV_OK);
    EXPECT_EQ(WriteStateOf(desc)->rle, 1u);
    PassExports().cleanUp(&desc);
}

TEST(SetupTest, CreatesTheListWhenThePointerIsNull) {
    TestPicture picture = Blank(16, 4, 8);
    // The list pointer starts null but its address is passed. Set-up makes the list and stores it
    // through that address, and the HostOptionList then frees it.
    HostOptionList list;
    ConvImageDesc desc = WriteDesc(picture, nullptr, nullptr);
    ASSERT_EQ(PassExports().setup(&desc, list.ref(), 0), CONV_OK);
    EXPECT_EQ(list.Form(), "Win");
    PassExports().cleanUp(&desc);
}

TEST(SetupTest, CleanUpWithoutStateIsHarmless) {
    // Three cases in turn: a record of zeros that was never set up, the normal clean-up, and a
    // repeated one that finds filterState already null.
    ConvImageDesc desc{};
    PassExports().cleanUp(&desc);
    TestPicture picture = Blank(8, 8, 8);
    desc = WriteDesc(picture, nullptr, nullptr);
    ASSERT_EQ(PassExports().setup(&desc, nullptr, 0), CONV_OK);
    PassExports().cleanUp(&desc);
    PassExports().cleanUp(&desc);
    EXPECT_EQ(desc.filterState, nullptr);
}

// The dialog is answered from a script: the portable dialog manager reads it, and on Windows a
// hook drives the real dialog.
// Under Wine the real dialog needs an X display; without one it cannot open, which reads as a
// cancel, so these run from their own test entry that provides a display.
bool DialogCanOpen() {
#if defined(_WIN32)
    // In a Windows build the dialog tests run only where DISPLAY is set and are skipped elsewhere.
    return std::getenv("DISPLAY") != nullptr;
#else
    return true;
#endif
}

TEST(SetupDialogTest, CancelLeavesEverythingAsItWas) {
    if (!DialogCanOpen()) GTEST_SKIP() << "no display for the dialog";
    TestPicture picture = Blank(16, 4, 8);
    HostOptionList list("OS2");
    list.Set("other", "1");
    ConvImageDesc desc = WriteDesc(picture, nullptr, nullptr);
    // The pointer to a local stands for a value the host had there before. Set-up must neither use
    // it nor replace it on a cancel, and the test must not call the clean-up, which would treat it
    // as the module's state.
    int sentinel = 0;
    desc.filterState = &sentinel;
    ConvImageDesc before;
    // Copied byte by byte because memcmp also compares padding between fields, which a plain
    // assignment need not copy.
    std::memcpy(&before, &desc, sizeof desc);
    std::string entries = list.Entries();
    tools::DialogScript script("cancel");
    // The last argument, 1, asks for the dialog; the other tests pass 0. The script object has to
    // exist before this call and live through it.
    EXPECT_EQ(PassExports().setup(&desc, list.ref(), 1), CONV_CANCELLED);
    EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0);
    EXPECT_EQ(list.Entries(), entries);
}

TEST(SetupDialogTest, TheUsersChoiceStands) {
    if (!DialogCanOpen()) GTEST_SKIP() << "no display for the dialog";
    TestPicture picture = Blank(16, 4, 4);
    HostOptionList list("Win");
    ConvImageDesc desc = WriteDesc(picture, nullptr, nullptr);
    // The script picks control 101 and confirms. The list said Win, so the RLE seen below can come
    // only from the dialog. The picture has 4 bits, a depth at which RLE is allowed.
    tools::DialogScript script("click 101; ok");
    ASSERT_EQ(PassExports().setup(&desc, list.ref(), 1), CONV_OK);
    EXPECT_EQ(WriteStateOf(desc)->rle, 1u);
    EXPECT_EQ(list.Form(), "RLE");
    PassExports().cleanUp(&desc);
}

// ----- set-up: pictures that cannot be written soundly ------------------------------------

struct RefusalCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;
    const char* form;
    int32_t status;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// One body serves both sides of each limit. A refused picture must leave the record and the list
// byte for byte as they were. An accepted one must have a state of its own in filterState, which
// is then cleaned up.
TEST_P(RefusalTest, RefusesBeforeTouchingAnything) {
    const RefusalCase& c = GetParam();
    TestPicture picture = Blank(c.width, c.height, c.bitCount);
    HostOptionList list(c.form);
    list.Set("other", "1");  // a set of the form's key would move it behind this entry
    std::string entries = list.Entries();
    ConvImageDesc desc = WriteDesc(picture, nullptr, nullptr);
    int sentinel = 0;
    desc.filterState = &sentinel;
    ConvImageDesc before;
    std::memcpy(&before, &desc, sizeof desc);
    int32_t status = PassExports().setup(&desc, list.ref(), 0);
    EXPECT_EQ(status, c.status);
    if (status == CONV_OK) {
        // The sentinel must be gone before the clean-up runs, since the clean-up takes filterState
        // for the module's own state.
        EXPECT_NE(desc.filterState, &sentinel);
        PassExports().cleanUp(&desc);
        return;
    }
    EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0) << "the record was changed";
    EXPECT_EQ(list.Entries(), entries);
}

// The pairs sit on either side of a limit. A 24-bit row of 87380 pixels is 262140 bytes, or 65535
// words of 4 bytes; one more pixel pads to 65536. 54 + 90000 * 23860 is 2147400054, below
// 2147483647, and another 90000 passes it. For RLE, 1078 + 30016 * 71544 + 2 is 2147465784, and
// another 30016 is too much. The OS2 header keeps width and height in 16 bits, hence its limit of
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    ::testing::Values(RefusalCase{"WidthZero", 0, 10, 8, "Win", CONV_ERR_WRITE},
                      RefusalCase{"BitCountZero", 10, 10, 0, "Win", CONV_ERR_WRITE},
                      // 65535 words in a row is the most that rowBytes can count.
                      RefusalCase{"RowOf65535Words", 87380, 1, 24, "Win", CONV_OK},
                      RefusalCase{"RowOf65536Words", 87381, 1, 24, "Win", CONV_ERR_WRITE},
                      RefusalCase{"OneBitRowOf65535Words", 2097120, 1, 1, "Win", CONV_OK},
                      RefusalCase{"OneBitRowOf65536Words", 2097121, 1, 1, "Win", CONV_ERR_WRITE},
                      // 54 + 90000 x 23860 fits in 31 bits; one more row does not.
                      RefusalCase{"FileJustFits", 30000, 23860, 24, "Win", CONV_OK},
                      RefusalCase{"FileTooLarge", 30000, 23861, 24, "Win", CONV_ERR_WRITE},
                      RefusalCase{"FileTooLargeOs2", 30000, 23861, 24, "OS2", CONV_ERR_WRITE},
                      // An RLE file may grow to 1078 + W x height + 2 bytes, W = 30016 here.
                      RefusalCase{"RleFileJustFits", 20000, 71544, 8, "RLE", CONV_OK},
                      RefusalCase{"RleFileTooLarge", 20000, 71545, 8, "RLE", CONV_ERR_WRITE},
                      RefusalCase{"SamePictureUncompressed", 20000, 71545, 8, "Win", CONV_OK},
                      RefusalCase{"Os2Width65535", 65535, 1, 1, "OS2", CONV_OK},
                      RefusalCase{"Os2Width65536", 65536, 1, 1, "OS2", CONV_ERR_WRITE},
                      RefusalCase{"Os2Height65536", 1, 65536, 1, "OS2", CONV_ERR_WRITE},
                      RefusalCase{"WinWidth65536", 65536, 1, 1, "Win", CONV_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// ----- headers ------------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    const char* form;
    uint16_t bitCount;
    uint32_t width;
    uint32_t height;
    uint16_t resolutionUnit;
    uint32_t xResolution;
    uint32_t yResolution;
    // Where the pixels start: 14 bytes of file header, the 12- or 40-byte info header, and the
    // palette. At 8 bits in the Win form this is 14 + 40 + 256 * 4 = 1078; at 1 bit in OS2 it is
    // 14 + 12 + 2 * 3 = 32.
    uint32_t dataOffset;
    // dataOffset plus the uncompressed rows, for RLE too, because the compressed size is not known
    // yet. For 200 x 100 at 4 bits this is 118 + 100 * 100 = 10118; finishing replaces it.
    uint32_t fileSize;
    uint32_t compression;
    // For the OS2 rows of the table this and the fields for compression and resolution are 0 and
    // are not compared, as the 12-byte header has no place for them.
    uint32_t imageSize;
    uint32_t xPelsPerMeter;
    uint32_t yPelsPerMeter;
    uint32_t colours;
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, WritesTheFields) {
    const HeaderCase& c = GetParam();
    TestPicture picture = Blank(c.width, c.height, c.bitCount);
    // The three planes get different patterns so that a swapped order shows. Entry 0 has red 0,
    // green 255 and blue 0x5A, and must be stored as 5A FF 00.
    for (uint32_t i = 0; i < 256; ++i) {
        picture.palette[i] = static_cast<uint8_t>(i);
        picture.palette[256 + i] = static_cast<uint8_t>(255 - i);
        picture.palette[512 + i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    picture.resolutionUnit = c.resolutionUnit;
    picture.xResolution = c.xResolution;
    picture.yResolution = c.yResolution;
    MemoryStream stream;
    OpenPass pass(picture, c.form, &stream);
    ASSERT_EQ(pass.status, CONV_OK);
    ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
    EXPECT_EQ(pass.state()->dataOffset, c.dataOffset);
    const Bytes& file = stream.data();
    // No band has been written, so the file ends where the pixels will begin. This check also
    // keeps the reads below inside the file.
    ASSERT_EQ(file.size(), c.dataOffset);
    // One Write for each header and one for each palette entry.
    EXPECT_EQ(stream.writes(), static_cast<int>(2 + c.colours));
    EXPECT_EQ(stream.seeks(), 0);

    // The letters "BM" read as a little-endian 16-bit number.
    EXPECT_EQ(LoadU16(&file[0]), 0x4D42);
    EXPECT_EQ(LoadU32(&file[2]), c.fileSize);
    EXPECT_EQ(LoadU32(&file[6]), 0u);
    EXPECT_EQ(LoadU32(&file[10]), c.dataOffset);
    bool os2 = std::string(c.form) == "OS2";
    uint32_t entryBytes = os2 ? 3 : 4;
    uint32_t palette = os2 ? 26 : 54;
    if (os2) {
        EXPECT_EQ(LoadU32(&file[14]), 12u);
        EXPECT_EQ(LoadU16(&file[18]), c.width);
        EXPECT_EQ(LoadU16(&file[20]), c.height);
        EXPECT_EQ(LoadU16(&file[22]), 1);
        EXPECT_EQ(LoadU16(&file[24]), c.bitCount);
    } else {
        EXPECT_EQ(LoadU32(&file[14]), 40u);
        EXPECT_EQ(LoadU32(&file[18]), c.width);
        // A positive height marks rows stored from the bottom up, the order in which the bands are
        // written.
        EXPECT_EQ(LoadU32(&file[22]), c.height);
        EXPECT_EQ(LoadU16(&file[26]), 1);
        EXPECT_EQ(LoadU16(&file[28]), c.bitCount);
        EXPECT_EQ(LoadU32(&file[30]), c.compression);
        EXPECT_EQ(LoadU32(&file[34]), c.imageSize);
        EXPECT_EQ(LoadU32(&file[38]), c.xPelsPerMeter);
        EXPECT_EQ(LoadU32(&file[42]), c.yPelsPerMeter);
        // The colours used and the colours that matter are both written as the full palette size,
        // and as 0 at 24 bits.
        EXPECT_EQ(LoadU32(&file[46]), c.colours);
        EXPECT_EQ(LoadU32(&file[50]), c.colours);
    }
    // Checks that the entries fill the space between the headers and the pixels exactly, so the
    // loop cannot index past the end of the file.
    ASSERT_EQ(palette + entryBytes * c.colours, c.dataOffset);
    for (uint32_t i = 0; i < c.colours; ++i) {
        const uint8_t* entry = &file[palette + entryBytes * i];
        ASSERT_EQ(entry[0], picture.palette[512 + i]) << "blue of entry " << i;
        ASSERT_EQ(entry[1], picture.palette[256 + i]) << "green of entry " << i;
        ASSERT_EQ(entry[2], picture.palette[i]) << "red of entry " << i;
        if (!os2) {
            ASSERT_EQ(entry[3], 0) << "entry " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderTest,
    ::testing::Values(
        HeaderCase{"Win8_640x480", "Win", 8, 640, 480, 0, 50, 50, 1078, 308278, 0, 307200, 0, 0,
                   256},
        HeaderCase{"Rle4_200x100", "RLE", 4, 200, 100, 0, 0, 0, 118, 10118, 2, 10000, 0, 0, 16},
        HeaderCase{"Rle8_200x100", "RLE", 8, 200, 100, 0, 0, 0, 1078, 21078, 1, 20000, 0, 0, 256},
        HeaderCase{"Win24_640x480", "Win", 24, 640, 480, 0, 0, 0, 54, 921654, 0, 921600, 0, 0, 0},
        HeaderCase{"Os2_1bit_100x50", "OS2", 1, 100, 50, 0, 0, 0, 32, 832, 0, 0, 0, 0, 2},
        HeaderCase{"Os2_24bit_33x10", "OS2", 24, 33, 10, 0, 0, 0, 26, 1026, 0, 0, 0, 0, 0},
        HeaderCase{"Win8_5x2", "Win", 8, 5, 2, 0, 0, 0, 1078, 1094, 0, 16, 0, 0, 256},
        HeaderCase{"Os2_1bit_10x3", "OS2", 1, 10, 3, 0, 0, 0, 32, 44, 0, 0, 0, 0, 2},
        HeaderCase{"Resolution", "Win", 24, 5, 1, 3, 38, 28, 54, 70, 0, 16, 3800, 2800, 0},
        HeaderCase{"ResolutionOfUnit0", "Win", 4, 5, 1, 0, 38, 28, 118, 122, 0, 4, 0, 0, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// The field test compares the palette by computed offsets; this one spells out the bytes of the
// first entry. The file holds blue, green, red, and in the Win form a fourth byte of 0.
TEST(HeaderTest, PaletteEntryBytesInBothForms) {
    for (const char* form : {"Win", "OS2"}) {
        TestPicture picture = Blank(3, 1, 1);
        picture.palette[0] = 0x11;
        picture.palette[256] = 0x22;
        picture.palette[512] = 0x33;
        MemoryStream stream;
        OpenPass pass(picture, form, &stream);
        ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
        bool os2 = std::string(form) == "OS2";
        std::size_t at = os2 ? 26 : 54;
        EXPECT_EQ(Hex(&stream.data()[at], os2 ? 3 : 4), os2 ? "33 22 11 " : "33 22 11 00 ") << form;
    }
}

TEST(HeaderTest, AShortHeaderWriteStopsBeforeThePalette) {
    TestPicture picture = Blank(640, 480, 8);
    MemoryStream stream;
    OpenPass pass(picture, "Win", &stream);
    stream.InjectFault(2, MemoryStream::Fault::Fail);  // the 40-byte header takes 39
    EXPECT_EQ(PassExports().header(&pass.desc), CONV_ERR_WRITE);
    // Two calls mean that no palette entry was tried after the failed Write.
    EXPECT_EQ(stream.calls(), 2);
    EXPECT_EQ(stream.data().size(), 14u);
    // 14 + 40 + 256 * 4: the offset is already stored in the state although the header did not go
    // out whole.
    EXPECT_EQ(pass.state()->dataOffset, 1078u);
}

// ----- bands ----------------------------------------------------------------------------------

TEST(BandTest, AnyOrderPlacesBandsBySeek) {
    // Writes the bottom row and then the top row, leaving out everything between, so the second
    // band lands in the right place only if the seek is computed from bandFirstRow.
    TestPicture picture = RandomPicture(640, 480, 8, 7);
    RecordingStream stream;
    OpenPass pass(picture, "Win", &stream);
    ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
    // The host must choose mode 3 itself. Set-up only offers it in accessMode, and with mode 2 the
    // band would go where the stream stands.
    pass.desc.hostAccessMode = 3;
    pass.desc.bandFirstRow = 479;
    pass.desc.bandRows = 1;
    ASSERT_EQ(PassExports().band(&pass.desc, picture.Row(479)), CONV_OK);
    pass.desc.bandFirstRow = 0;
    ASSERT_EQ(PassExports().band(&pass.desc, picture.Row(0)), CONV_OK);
    // The offset is 1078 + (479 - bandFirstRow) * 640. Row 479 is stored first, at 1078; row 0
    // comes last, at 1078 + 479 * 640 = 307638.
    EXPECT_EQ(stream.seekPositions, (std::vector<int32_t>{1078, 307638}));
    EXPECT_EQ(std::memcmp(&stream.data()[1078], picture.Row(479), 640), 0);
    EXPECT_EQ(std::memcmp(&stream.data()[307638], picture.Row(0), 640), 0);

    // A band of no rows: the seek and a Write of nothing.
    pass.desc.bandFirstRow = 100;
    pass.desc.bandRows = 0;
    int writes = stream.writes();
    EXPECT_EQ(PassExports().band(&pass.desc, picture.Row(0)), CONV_OK);
    EXPECT_EQ(stream.seekPositions.size(), 3u);
    EXPECT_EQ(stream.writes(), writes + 1);
}

TEST(BandTest, StoredOrderAndRleNeverSeek) {
    for (const char* form : {"Win", "RLE"}) {
        TestPicture picture = RandomPicture(33, 6, 8, 3);
        RecordingStream stream;
        OpenPass pass(picture, form, &stream);
        ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
        std::size_t headerBytes = stream.data().size();
        // RLE ignores hostAccessMode 3; uncompressed bands with mode 2 go where the stream stands.
        pass.desc.hostAccessMode = std::string(form) == "RLE" ? 3 : 2;
        // Row 5 is the bottom one of six, so it is the row that belongs directly after the header.
        pass.desc.bandFirstRow = 5;
        pass.desc.bandRows = 1;
        ASSERT_EQ(PassExports().band(&pass.desc, picture.Row(5)), CONV_OK);
        EXPECT_TRUE(stream.seekPositions.empty()) << form;
        EXPECT_GT(stream.data().size(), headerBytes) << form;
        // A band without rows is no error: it still makes one Write and answers CONV_OK.
        pass.desc.bandRows = 0;
        int writes = stream.writes();
        EXPECT_EQ(PassExports().band(&pass.desc, picture.Row(4)), CONV_OK) << form;
        EXPECT_EQ(stream.writes(), writes + 1) << form;
    }
}

// The picture has rows 0 to 9, and a band reaches upwards from bandFirstRow, so it can leave the
// picture at either end.
TEST(BandTest, BandsOutsideThePictureAreRefused) {
    TestPicture picture = RandomPicture(16, 10, 8, 1);
    MemoryStream stream;
    OpenPass pass(picture, "Win", &stream);
    ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
    int calls = stream.calls();
    pass.desc.hostAccessMode = 3;
    pass.desc.bandFirstRow = 10;  // below the bottom row
    pass.desc.bandRows = 1;
    EXPECT_EQ(PassExports().band(&pass.desc, picture.Row(0)), CONV_ERR_WRITE);
    pass.desc.bandFirstRow = 1;  // rows 1, 0 and -1
    pass.desc.bandRows = 3;
    EXPECT_EQ(PassExports().band(&pass.desc, picture.Row(0)), CONV_ERR_WRITE);
    // Both refusals come before any stream call, so a bad band leaves the file and the stream's
    // position alone.
    EXPECT_EQ(stream.calls(), calls);
}

TEST(BandTest, RleBandLongerThanTheWorkAreaGoesOutInPieces) {
    // A band of 100 rows is three times what the work area was sized for, so the module must
    // encode and write it in several pieces.
    TestPicture picture = RandomPicture(640, 100, 8, 11);
    MemoryStream whole;
    PassOptions options;
    options.form = "RLE";
    options.bandRows = 100;  // the host breaks bandHeight (33): one band of every row
    PassResult result = WritePicture(picture, whole, options);
    ASSERT_EQ(result.status, CONV_OK);
    ASSERT_EQ(result.bandHeight, 33u);
    // Header (2 + 256 palette Writes), pieces of 33, 33, 33 and 1 rows, end of bitmap, patches.
    EXPECT_EQ(whole.writes(), 2 + 256 + 4 + 3);

    MemoryStream inBands;
    options.bandRows = 0;
    ASSERT_EQ(WritePicture(picture, inBands, options).status, CONV_OK);
    // Rows are encoded independently of the band they came in, so cutting the picture differently
    // must give the same bytes.
    EXPECT_EQ(whole.data(), inBands.data());

    TestPicture back;
    ASSERT_EQ(ReadPicture(whole.data(), &back), CONV_OK);
    EXPECT_EQ(back.rows, picture.rows);
}

TEST(BandTest, RleBandOfAChangedRecordIsRefused) {
    TestPicture picture = RandomPicture(64, 4, 8, 5);
    MemoryStream stream;
    OpenPass pass(picture, "RLE", &stream);
    ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
    // Set-up sized the work area for rows of 64 pixels. The record belongs to the host and can
    // change between calls, so the band has to compare it with what was set up.
    pass.desc.bandRows = 1;
    pass.desc.width = 1000;  // would encode past the row and the work area
    EXPECT_EQ(PassExports().band(&pass.desc, picture.Row(3)), CONV_ERR_WRITE);
}

// ----- finishing ------------------------------------------------------------------------------

TEST(FinishTest, Rle8FileOfFourByTwo) {
    TestPicture picture = PictureFromPixels(4, 8, {{5, 5, 5, 5}, {5, 5, 5, 5}});
    MemoryStream stream;
    PassOptions options;
    options.form = "RLE";
    ASSERT_EQ(WritePicture(picture, stream, options).status, CONV_OK);
    const Bytes& file = stream.data();
    ASSERT_EQ(file.size(), 1088u);
    // Each row is 04 05, a run of four pixels of value 5, and then 00 00 for the end of the line.
    // 00 01 ends the bitmap, which makes 2 * 4 + 2 = 10 bytes.
    EXPECT_EQ(Hex(&file[1078], 10), "04 05 00 00 04 05 00 00 00 01 ");
    // The sizes after finishing: 0x0440 is 1088, the whole file, and 0x0A below is the 10 bytes of
    // compressed pixels.
    EXPECT_EQ(Hex(&file[2], 4), "40 04 00 00 ");
    EXPECT_EQ(Hex(&file[34], 4), "0A 00 00 00 ");
}

TEST(FinishTest, Rle4FileOfWidthFive) {
    TestPicture picture = PictureFromPixels(5, 4, {{1, 2, 3, 4, 5}});
    MemoryStream stream;
    PassOptions options;
    options.form = "RLE";
    ASSERT_EQ(WritePicture(picture, stream, options).status, CONV_OK);
    const Bytes& file = stream.data();
    ASSERT_EQ(file.size(), 128u);
    // A count byte is followed by two 4-bit pixels. 02 12 gives 1 and 2, 02 34 gives 3 and 4, and
    // 01 50 gives just the 5, its low half unused. End of line and end of bitmap follow.
    EXPECT_EQ(Hex(&file[118], 10), "02 12 02 34 01 50 00 00 00 01 ");
    EXPECT_EQ(LoadU32(&file[2]), 128u);
    EXPECT_EQ(LoadU32(&file[34]), 10u);
}

TEST(FinishTest, UncompressedPassesNeedNoStreamCall) {
    // Uncompressed sizes are known when the header is written, so finishing has nothing to
    // correct. The test holds it to no stream call and no change to the record.
    for (const char* form : {"Win", "OS2"}) {
        TestPicture picture = RandomPicture(8, 2, 8, 2);
        MemoryStream stream;
        OpenPass pass(picture, form, &stream);
        ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
        int calls = stream.calls();
        ConvImageDesc before;
        std::memcpy(&before, &pass.desc, sizeof before);
        EXPECT_EQ(PassExports().end(&pass.desc), CONV_OK) << form;
        EXPECT_EQ(stream.calls(), calls) << form;
        EXPECT_EQ(std::memcmp(&before, &pass.desc, sizeof before), 0) << form;
    }
}

TEST(FinishTest, ARefusedSeekToTheImageSizeKeepsTheFileSize) {
    TestPicture picture = PictureFromPixels(4, 8, {{5, 5, 5, 5}, {5, 5, 5, 5}});
    MemoryStream stream;
    OpenPass pass(picture, "RLE", &stream);
    ASSERT_EQ(PassExports().header(&pass.desc), CONV_OK);
    // One band with both rows, starting at the bottom row.
    pass.desc.bandFirstRow = 1;
    pass.desc.bandRows = 2;
    Bytes band(picture.rows.rbegin(), picture.rows.rend());  // equal rows: the order is moot
    ASSERT_EQ(PassExports().band(&pass.desc, band.data()), CONV_OK);
    // End of bitmap, seek to 2, its Write, then the seek to 34.
    stream.InjectFault(stream.calls() + 4, MemoryStream::Fault::Fail);
    EXPECT_EQ(PassExports().end(&pass.desc), CONV_ERR_WRITE);
    // The two size fields are written one after the other and the first is not taken back. The
    // file size is already the final 1078 + 10, while the image size still has its value from the
    // header.
    EXPECT_EQ(LoadU32(&stream.data()[2]), 1088u);
    EXPECT_EQ(LoadU32(&stream.data()[34]), 8u);  // still the uncompressed 4 x 2
}

// ----- a stream that fails or throws at every call of a pass ------------------------------

struct FaultCase {
    const char* name;
    const char* form;
    uint16_t bitCount;
    // Has no effect for the RLE cases: WritePicture goes top-down only if set-up offered mode 3,
    // and RLE offers 2.
    bool anyOrder;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

// A clean pass first counts the stream calls. The pass is then repeated once for each of them with
// the fault at call k, so headers, palette entries, seeks, bands and the final size fields each
// get their turn.
TEST_P(FaultTest, EveryCallFailingOrThrowingEndsInAWriteError) {
    const FaultCase& c = GetParam();
    TestPicture picture = RandomPicture(37, 23, c.bitCount, 17);
    PassOptions options;
    options.form = c.form;
    options.anyOrder = c.anyOrder;
    // 23 rows in bands of 5 make five bands, the last one of 3 rows, so faults also strike between
    // bands and in the short one.
    options.bandRows = 5;
    MemoryStream clean;
    ASSERT_EQ(WritePicture(picture, clean, options).status, CONV_OK);
    int calls = clean.calls();
    // Guards against a count so small that the loops below would test next to nothing.
    ASSERT_GT(calls, 5);
    for (auto fault : {MemoryStream::Fault::Fail, MemoryStream::Fault::Throw}) {
        for (int k = 1; k <= calls; ++k) {
            MemoryStream stream;
            stream.InjectFault(k, fault);
            PassResult result = WritePicture(picture, stream, options);
            ASSERT_EQ(result.status, CONV_ERR_WRITE)
                << "call " << k << (fault == MemoryStream::Fault::Throw ? " throws" : " fails");
            // Step 1 would mean that set-up failed; the fault must show up in the header, a band
            // or the finishing.
            ASSERT_GE(result.failedStep, 2);
            // The pass stopped at the failing call.
            ASSERT_EQ(stream.calls(), k);
            ASSERT_TRUE(result.chainIntact);
        }
    }
#if defined(_WIN32)
    // As a host built with Microsoft's compiler throws: claimed at every call, the thrown object
    // destroyed once.
    for (auto raise : {RaiseMicrosoftStreamException, RaiseMicrosoftDerivedStreamException}) {
        for (int k = 1; k <= calls; ++k) {
            MemoryStream stream;
            stream.InjectFault(k, raise);
            // The counter runs on through the whole process, so each pass is judged by the
            // difference.
            const int destroyed = MicrosoftObjectsDestroyed();
            PassResult result = WritePicture(picture, stream, options);
            ASSERT_EQ(result.status, CONV_ERR_WRITE) << "call " << k << " raises";
            ASSERT_GE(result.failedStep, 2);
            ASSERT_EQ(stream.calls(), k);
            ASSERT_EQ(MicrosoftObjectsDestroyed(), destroyed + 1);
            ASSERT_TRUE(result.chainIntact);
        }
    }
    // Records no compiler emits for a plain throw: `throw;` as Microsoft's runtime raises it, and
    // a second exception raised by a host frame while the guard unwinds, are claimed with what
    // they hold destroyed once; throw information that cannot be read passes on untouched.
    struct OddRecord {
        const char* name;
        void (*raise)();
        // How many thrown objects must have been destroyed by the end of the pass. The record
        // raised on unwind counts 2, for the first exception and the one raised over it.
        int destroyed;
        bool claimed;
    };
    for (OddRecord kind : {OddRecord{"rethrow", RaiseMicrosoftRethrow, 0, true},
                           OddRecord{"raised on unwind", RaiseMicrosoftRaisingOnUnwind, 2, true},
                           OddRecord{"unreadable throw information",
                                     RaiseMicrosoftUnreadableThrowInfo, 0, false}}) {
        for (int k = 1; k <= calls; ++k) {
            // Adds the kind and the call number to each failure message below, including those
            // from the shared checks.
            SCOPED_TRACE(testing::Message() << kind.name << " at call " << k);
            MemoryStream stream;
            stream.InjectFault(k, kind.raise);
            // Taken here as well because an exception that leaves WritePicture takes the
            // PassResult, and its chainIntact, with it.
            const void* chain = ExceptionChainHead();
            const int destroyed = MicrosoftObjectsDestroyed();
            const int misdestroyed = MicrosoftObjectsMisdestroyed();
            if (kind.claimed) {
                PassResult result = WritePicture(picture, stream, options);
                EXPECT_EQ(result.status, CONV_ERR_WRITE);
                EXPECT_GE(result.failedStep, 2);
                EXPECT_TRUE(result.chainIntact);
            } else {
                // For unreadable throw information the reverse is expected: the exception must
                // come out of the export and not be turned into a status.
                EXPECT_TRUE(LeavesTheExport([&] { WritePicture(picture, stream, options); }));
            }
            EXPECT_EQ(stream.calls(), k);
            EXPECT_EQ(ExceptionChainHead(), chain);
            EXPECT_EQ(MicrosoftObjectsDestroyed() - destroyed, kind.destroyed);
            EXPECT_EQ(MicrosoftObjectsMisdestroyed(), misdestroyed);
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Forms, FaultTest,
                         ::testing::Values(FaultCase{"Win8AnyOrder", "Win", 8, true},
                                           FaultCase{"Win24StoredOrder", "Win", 24, false},
                                           FaultCase{"Rle8", "RLE", 8, true},
                                           FaultCase{"Rle4", "RLE", 4, true},
                                           FaultCase{"Os2OneBit", "OS2", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- the round trip -------------------------------------------------------------------------

struct RoundTripCase {
    uint16_t bitCount;
    uint32_t width;
    const char* form;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.form << " " << c.bitCount << "-bit width " << c.width;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, ReadsBackTheSamePicture) {
    const RoundTripCase& c = GetParam();
    // The seed depends on width and depth but not on the form, so Win, RLE and OS2 store the same
    // picture. As the depth is below 31, no two pairs of width and depth share a seed.
    TestPicture picture = RandomPicture(c.width, 9, c.bitCount, c.width * 31 + c.bitCount);
    PassOptions options;
    options.form = c.form;
    // 9 rows go out as bands of 4, 4 and 1.
    options.bandRows = 4;  // several bands, the last one short
    MemoryStream stream;
    ASSERT_EQ(WritePicture(picture, stream, options).status, CONV_OK);

    TestPicture back;
    ASSERT_EQ(ReadPicture(stream.data(), &back), CONV_OK);
    EXPECT_EQ(back.width, picture.width);
    EXPECT_EQ(back.height, picture.height);
    EXPECT_EQ(back.bitCount, picture.bitCount);
    // An ASSERT, because the loop below compares whole rows of this length.
    ASSERT_EQ(back.rowBytes, picture.rowBytes);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Compares the padding too. RandomPicture leaves it zero, so the reader has to return zero
        // padding bits, also for RLE.
        ASSERT_EQ(Hex(back.Row(y), back.rowBytes), Hex(picture.Row(y), picture.rowBytes))
            << "row " << y;
    }
    // A 24-bit picture has no palette, so nothing is compared there. At 1 bit just the first two
    // entries of each plane count; the rest of the random palette is not stored.
    uint32_t colours = c.bitCount <= 8 ? 1u << c.bitCount : 0;
    for (uint32_t i = 0; i < colours; ++i) {
        for (uint32_t plane : {0u, 256u, 512u}) {
            ASSERT_EQ(back.palette[plane + i], picture.palette[plane + i]) << "colour " << i;
        }
    }
    bool os2 = std::string(c.form) == "OS2";
    // The OS2 header has no resolution fields, so the unit reads back as 0 and the values are not
    // compared.
    EXPECT_EQ(back.resolutionUnit, os2 ? 0 : 3);
    if (!os2) {
        EXPECT_EQ(back.xResolution, picture.xResolution);
        EXPECT_EQ(back.yResolution, picture.yResolution);
    }
}

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    for (uint16_t bits : {1, 4, 8, 24}) {
        // Widths on both sides of the places where the layout changes: a full byte at 8 pixels of
        // 1 bit, a 4-byte row just after 32 bits, and 255, the largest count one RLE byte can
        // hold.
        for (uint32_t width : {1u, 2u, 3u, 7u, 8u, 9u, 31u, 33u, 255u, 256u, 257u}) {
            cases.push_back({bits, width, "Win"});
            // At other depths set-up would turn RLE into Win, and the case would only repeat the
            // one above.
            if (bits == 4 || bits == 8) cases.push_back({bits, width, "RLE"});
            cases.push_back({bits, width, "OS2"});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, RoundTripTest, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) {
                             const RoundTripCase& c = info.param;
                             // Gives names such as Win_8bit_W33. Form, depth and width together
                             // are unique, which GoogleTest requires within a suite.
                             return std::string(c.form) + "_" + std::to_string(c.bitCount) +
                                    "bit_W" + std::to_string(c.width);
                         });

}  // namespace
}  // namespace tavrin::test
