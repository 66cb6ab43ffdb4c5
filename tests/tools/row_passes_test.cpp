// The band loops of row_passes against each other: every source of a write pass gives the same
// file, every destination of a read pass the same rows, in every form and depth; a source that
// fails midway is told apart from the output; a buffer kept from a larger picture, as convert
// keeps one a thread, changes nothing; and data that end early are filled alike by each loop.
#include "tools/module/row_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/files/file_stream.h"
#include "tools/files/safe_files.h"
#include "tools/formats/bmp_diagnosis.h"
#include "tools/formats/bmp_header_view.h"

namespace tavrin::tools {
namespace {

using test::TempDir;

struct Case {
    const char* name;
    uint16_t bits;
    const char* form;
    uint32_t width;
    uint32_t height;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// A picture of runs and noise, so that RLE has both to encode.
Picture Sample(const Case& c) {
    Picture p;
    p.Allocate(c.width, c.height, c.bits);
    for (int i = 0; i < 256; ++i) {
        p.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                        static_cast<uint8_t>(255 - i)};
    }
    p.xPixelsPerMetre = p.yPixelsPerMetre = 3800;
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t i = 0; i < p.rowBytes; ++i) {
            noise = noise * 1103515245 + 12345;
            const bool run = (i / 5 + y) % 3 == 0;
            p.Row(y)[i] = static_cast<uint8_t>(run ? y : noise >> 16);
        }
        // Padding stays clear, as a picture file's reader leaves it.
        const uint32_t used = (c.width * c.bits + 7) / 8;
        for (uint32_t i = used; i < p.rowBytes; ++i)
            p.Row(y)[i] = 0;
        if (c.bits < 8 && (c.width * c.bits) % 8 != 0) {
            p.Row(y)[used - 1] &= static_cast<uint8_t>(0xFF << (8 - (c.width * c.bits) % 8));
        }
    }
    return p;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows of `picture` as a picture file's reader gives them, failing at row `failAt`.
class SampleReader final : public PictureReader {
  public:
    SampleReader(const Picture& picture, uint32_t failAt) : picture_(picture), failAt_(failAt) {}
    bool Begin(Picture*, uint64_t, std::string*) override { return true; }
    bool ReadRow(uint8_t* row, std::string* error) override {
        if (next_ == failAt_) {
            *error = "row " + std::to_string(next_) + " is damaged";
            return false;
        }
        std::copy_n(picture_.Row(next_++), picture_.rowBytes, row);
        return true;
    }
    std::vector<std::string> Warnings() const override { return {}; }

  private:
    const Picture& picture_;
    uint32_t failAt_;
    uint32_t next_ = 0;
};

// Keeps the rows a read pass hands over, top row first.
class KeptRows final : public PictureWriter {
  public:
    bool Begin(std::FILE*, const Picture&, std::string*) override { return true; }
    bool WriteRow(const uint8_t* row, std::string*) override {
        rows.insert(rows.end(), row, row + rowBytes);
        return true;
    }
    bool Finish(std::string*) override { return true; }
    std::size_t rowBytes = 0;
    std::vector<uint8_t> rows;
};

// A BMP file opened for a read pass, as the program opens one.
struct OpenFile {
    explicit OpenFile(const Context& context, const std::string& path) : pass(context) {
        std::string error;
        const int fd = OpenInput(path, true, &error);
        EXPECT_GE(fd, 0) << error;
        const int64_t size = FileSizeOf(fd);
        file.reset(FileStream::Adopt(fd, false));
        view = std::make_unique<BmpHeaderView>(file.get(), static_cast<uint64_t>(size));
        EXPECT_EQ(pass.Open(view.get()), CONV_OK);
    }
    ReadSource Source() { return ReadSource{pass, *view, InputFailedOf(*file), false}; }
    std::unique_ptr<FileStream> file;
    std::unique_ptr<BmpHeaderView> view;
    ReadPass pass;
};

class RowPassesTest : public ::testing::TestWithParam<Case> {
  protected:
    RowPassesTest() : context_{test::TheModule(), std::string(), false} {
        settings_.form = GetParam().form;
    }

    WriteOutcome WriteFile(const std::string& path, const PassPicture& picture,
                           BandSource& source) {
        return WriteBandsToFile(context_, picture, source, path, settings_);
    }

    Context context_;
    WriteSettings settings_;
    TempDir dir_{"row_passes_"};
};

TEST_P(RowPassesTest, EverySourceWritesTheSameFile) {
    const Picture picture = Sample(GetParam());
    const std::string memory = dir_.File("memory.bmp");
    const WriteOutcome written = WritePictureFile(context_, picture, memory, settings_);
    ASSERT_TRUE(written.written()) << WriteFailureWords(written, true);
    const std::string expected = FileBytes(memory);

    SampleReader reader(picture, picture.height);
    ReaderRows rows(reader, picture.height);
    const std::string fromReader = dir_.File("reader.bmp");
    WriteOutcome outcome = WriteFile(fromReader, PassPictureOf(picture, false), rows);
    ASSERT_TRUE(outcome.written()) << WriteFailureWords(outcome, true);
    EXPECT_EQ(FileBytes(fromReader), expected);

    // The read pass of that file written again, through a buffer kept from a larger picture
    // with other rows in it.
    std::vector<uint8_t> buffer(3 * picture.rowBytes * picture.height + 4096, 0xA5);
    OpenFile input(context_, memory);
    PassRows bands(input.Source(), buffer);
    const PassPicture again = PassPictureOf(input.pass);
    const std::string fromPass = dir_.File("pass.bmp");
    outcome = WriteFile(fromPass, again, bands);
    ASSERT_TRUE(outcome.written()) << WriteFailureWords(outcome, true);
    EXPECT_EQ(FileBytes(fromPass), expected);
}

TEST_P(RowPassesTest, EveryDestinationReadsTheSameRows) {
    const Picture picture = Sample(GetParam());
    const std::string path = dir_.File("picture.bmp");
    const WriteOutcome written = WritePictureFile(context_, picture, path, settings_);
    ASSERT_TRUE(written.written()) << WriteFailureWords(written, true);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < picture.height; ++y)
        expected.insert(expected.end(), picture.Row(y), picture.Row(y) + picture.rowBytes);

    {
        // Into memory with a wider stride, whose padding starts dirty.
        OpenFile input(context_, path);
        const std::size_t stride = picture.rowBytes + 8;
        std::vector<uint8_t> memory(stride * picture.height, 0xEE);
        const ReadOutcome outcome =
            ReadRowsInto(input.Source(), [&](uint32_t y) { return memory.data() + y * stride; });
        ASSERT_EQ(outcome.reason, "");
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < picture.height; ++y) {
            rows.insert(rows.end(), memory.begin() + y * stride,
                        memory.begin() + y * stride + picture.rowBytes);
        }
        EXPECT_EQ(rows, expected);
    }
    {
        OpenFile input(context_, path);
        KeptRows kept;
        kept.rowBytes = picture.rowBytes;
        const ReadOutcome outcome = ReadRowsTo(input.Source(), kept);
        ASSERT_EQ(outcome.reason, "");
        EXPECT_EQ(kept.rows, expected);
    }
    Picture back;
    std::string error;
    ASSERT_EQ(ReadPictureFile(context_, path, &back, &error), CONV_OK) << error;
    for (uint32_t y = 0; y < picture.height; ++y) {
        ASSERT_TRUE(std::equal(back.Row(y), back.Row(y) + back.rowBytes, picture.Row(y)))
            << "row " << y;
    }
}

TEST_P(RowPassesTest, AFailingReaderIsTheInputsFaultAndWritesNothing) {
    const Picture picture = Sample(GetParam());
    for (uint32_t failAt : {0u, picture.height / 2, picture.height - 1}) {
        SampleReader reader(picture, failAt);
        ReaderRows rows(reader, picture.height);
        const std::string path = dir_.File("failed.bmp");
        const WriteOutcome outcome = WriteFile(path, PassPictureOf(picture, false), rows);
        EXPECT_FALSE(outcome.written());
        EXPECT_TRUE(outcome.inputFailed);
        EXPECT_EQ(outcome.error, "row " + std::to_string(failAt) + " is damaged");
        EXPECT_EQ(WriteFailureWords(outcome, true), outcome.error);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// ----- data that end early ---------------------------------------------------------------------

struct CutCase {
    const char* name;
    uint16_t bits;
    uint32_t width;
    uint32_t height;
    bool topDown;
    uint32_t kept;  // whole rows the data hold; half of the next one follows
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

// Rows of no zero byte, so that a filled row cannot pass for one read.
uint8_t CutPixel(uint32_t y, uint32_t i) {
    return static_cast<uint8_t>((y * 16 + i) % 255 + 1);
}

// An uncompressed BMP file of `c` whose pixel data end inside the row after the kept ones.
std::string CutFile(const CutCase& c) {
    const uint32_t rowBytes = Picture::RowBytesFor(c.width, c.bits);
    const uint32_t used = (c.width * c.bits + 7) / 8;
    const uint32_t colours = c.bits <= 8 ? 1u << c.bits : 0;
    const uint32_t offset = 54 + 4 * colours;
    auto le = [](std::string* out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out->push_back(static_cast<char>(value >> (8 * i)));
    };
    std::string file = "BM";
    le(&file, offset + rowBytes * c.height, 4);
    le(&file, 0, 4);
    le(&file, offset, 4);
    le(&file, 40, 4);
    le(&file, c.width, 4);
    le(&file, c.topDown ? 0u - c.height : c.height, 4);
    le(&file, 1, 2);
    le(&file, c.bits, 2);
    le(&file, 0, 4);
    le(&file, rowBytes * c.height, 4);
    le(&file, 2835, 4);
    le(&file, 2835, 4);
    le(&file, colours, 4);
    le(&file, 0, 4);
    for (uint32_t i = 0; i < colours; ++i)
        le(&file, i * 0x010101u, 4);
    for (uint32_t k = 0; k < c.height; ++k) {
        const uint32_t y = c.topDown ? k : c.height - 1 - k;
        for (uint32_t i = 0; i < rowBytes; ++i)
            file.push_back(static_cast<char>(i < used ? CutPixel(y, i) : 0));
    }
    return file.substr(0, offset + c.kept * rowBytes + rowBytes / 2);
}

// The rows a reader of `c` gives, top row first: the kept ones, the others of index 0.
std::vector<uint8_t> CutRows(const CutCase& c) {
    const uint32_t rowBytes = Picture::RowBytesFor(c.width, c.bits);
    const uint32_t used = (c.width * c.bits + 7) / 8;
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < c.height; ++y) {
        const bool kept = c.topDown ? y < c.kept : y >= c.height - c.kept;
        for (uint32_t i = 0; i < rowBytes; ++i)
            rows.push_back(kept && i < used ? CutPixel(y, i) : 0);
    }
    return rows;
}

class CutDataTest : public ::testing::TestWithParam<CutCase> {
  protected:
    CutDataTest() : context_{test::TheModule(), std::string(), false} {
        std::ofstream(path_, std::ios::binary) << CutFile(GetParam());
    }

    Context context_;
    TempDir dir_{"cut_data_"};
    std::string path_ = dir_.File("cut.bmp");
};

// Whichever end of the file the data lack, a read in file order (as convert and info read), a
// read in any order (as import reads) and a write pass from the read pass all fill the same
// rows; a file without one whole row fails in each.
TEST_P(CutDataTest, EveryReadFillsTheRowsTheDataLack) {
    const CutCase& c = GetParam();
    const std::vector<uint8_t> expected = CutRows(c);
    const uint32_t rowBytes = Picture::RowBytesFor(c.width, c.bits);
    const uint32_t filled = c.height - c.kept;
    {
        OpenFile input(context_, path_);
        std::vector<uint8_t> rows(expected.size(), 0xEE);
        const ReadOutcome outcome = ReadRowsInto(
            input.Source(), [&](uint32_t y) { return rows.data() + y * std::size_t{rowBytes}; });
        if (c.kept == 0) {
            EXPECT_EQ(outcome.status, CONV_ERR_READ);
            EXPECT_EQ(outcome.reason.rfind("row " + std::to_string(c.height - 1) + ": ", 0), 0u)
                << outcome.reason;
        } else {
            ASSERT_EQ(outcome.reason, "");
            EXPECT_EQ(rows, expected);
            EXPECT_EQ(input.pass.rowsFilled(), filled);
            EXPECT_EQ(FilledRowsWarning(input.pass),
                      FilledRowsWords(filled, c.height, c.bits <= 8));
        }
    }
    {
        OpenFile input(context_, path_);
        KeptRows kept;
        kept.rowBytes = rowBytes;
        const ReadOutcome outcome = ReadRowsTo(input.Source(), kept);
        if (c.kept == 0) {
            EXPECT_EQ(outcome.status, CONV_ERR_READ);
        } else {
            ASSERT_EQ(outcome.reason, "");
            EXPECT_EQ(kept.rows, expected);
            EXPECT_EQ(input.pass.rowsFilled(), filled);
        }
    }
    OpenFile input(context_, path_);
    std::vector<uint8_t> buffer;
    PassRows bands(input.Source(), buffer);
    const std::string out = dir_.File("out.bmp");
    const WriteOutcome written =
        WriteBandsToFile(context_, PassPictureOf(input.pass), bands, out, WriteSettings{});
    if (c.kept == 0) {
        EXPECT_FALSE(written.written());
        EXPECT_TRUE(written.inputFailed);
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    ASSERT_TRUE(written.written()) << WriteFailureWords(written, true);
    EXPECT_EQ(input.pass.rowsFilled(), filled);
    Picture back;
    std::string error;
    ASSERT_EQ(ReadPictureFile(context_, out, &back, &error), CONV_OK) << error;
    for (uint32_t y = 0; y < c.height; ++y) {
        EXPECT_TRUE(std::equal(back.Row(y), back.Row(y) + rowBytes,
                               expected.begin() + y * std::size_t{rowBytes}))
            << "row " << y;
    }
}

// One row a band and several; the bands of 8001 pixels of 8 bits hold 4 rows, so the data end
// inside a band.
const CutCase kCutCases[] = {
    {"Pal8_bottom_up", 8, 8, 6, false, 2},
    {"Pal8_top_down", 8, 8, 6, true, 2},
    {"Rgb24_top_down", 24, 13, 9, true, 5},
    {"Pal4_top_down_one_row", 4, 21, 7, true, 1},
    {"Pal8_bands_bottom_up", 8, 8001, 19, false, 6},
    {"Pal8_bands_top_down", 8, 8001, 19, true, 6},
    {"Pal8_header_alone_top_down", 8, 8, 6, true, 0},
    {"Rgb24_bands_header_alone", 24, 3001, 12, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cuts, CutDataTest, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

#if !defined(_WIN32)
// Rows wait in a spool only when a file-order pass takes them bottom-up in several bands; a
// spool that cannot be made is the output's fault.
TEST_P(RowPassesTest, OnlyBottomUpBandsNeedASpool) {
    const Picture picture = Sample(GetParam());
    const char* kept = std::getenv("TMPDIR");
    const std::string before = kept != nullptr ? kept : "";
    setenv("TMPDIR", dir_.File("missing").c_str(), 1);
    SampleReader reader(picture, picture.height);
    ReaderRows rows(reader, picture.height);
    const WriteOutcome outcome =
        WriteFile(dir_.File("spooled.bmp"), PassPictureOf(picture, false), rows);
    if (kept != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    const bool severalBands = std::string(GetParam().name).find("_bands") != std::string::npos;
    if (std::string(GetParam().form) == "rle" && severalBands) {
        EXPECT_FALSE(outcome.written());
        EXPECT_FALSE(outcome.inputFailed);
        EXPECT_NE(outcome.error, "");
    } else {
        EXPECT_TRUE(outcome.written()) << WriteFailureWords(outcome, true);
    }
}
#endif

// Each depth in each form the module writes it in; the widths leave padding and partial bytes.
const Case kCases[] = {
    {"Mono_win", 1, "win", 37, 23},
    {"Mono_os2", 1, "os2", 37, 23},
    {"Pal4_win", 4, "win", 29, 40},
    {"Pal4_rle", 4, "rle", 29, 40},
    {"Pal4_os2", 4, "os2", 29, 40},
    {"Pal8_win", 8, "win", 61, 70},
    {"Pal8_rle", 8, "rle", 61, 70},
    {"Pal8_os2", 8, "os2", 61, 70},
    {"Rgb24_win", 24, "win", 45, 33},
    {"Rgb24_os2", 24, "os2", 45, 33},
    // Several bands on each side: 32 KiB of rows make one.
    {"Pal8_rle_bands", 8, "rle", 401, 300},
    {"Pal4_rle_bands", 4, "rle", 1601, 90},
    {"Rgb24_win_bands", 24, "win", 1001, 120},
    {"Mono_os2_bands", 1, "os2", 9001, 300},
};

INSTANTIATE_TEST_SUITE_P(Forms, RowPassesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavrin::tools
