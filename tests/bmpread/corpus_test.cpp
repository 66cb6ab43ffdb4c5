// Every file of the BMP corpus does what the corpus README says, read through the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/bmpread/read_pass.h"
#include "tests/support/memory_stream.h"
#include "tests/support/module_fixture.h"

namespace tavrin::test {
namespace {

// The switch in DoesWhatTheReadmeSays turns each value into checks on the two statuses of a
// PassResult. It has no default, so a value added here without a case there would check nothing
// and pass.
enum class Outcome {
    Read,         // set-up and every band succeed
    Refused,      // the set-up answers 4
    // Either answer passes, but the set-up must still succeed and a band that fails with any
    // status other than 4 fails the test.
    ReadOrBand4,  // set-up succeeds; bands succeed or one fails with 4
    ShortData,    // set-up succeeds; a band fails with 4
};

struct CorpusCase {
    // Relative to the corpus directory. It is also the source of the test's name, so two paths
    // must still differ after Name has replaced their punctuation.
    const char* path;
    Outcome outcome;
};

// Returns an empty vector both for a file that cannot be opened and for one with no bytes, so a
// caller that needs the difference to show must check for emptiness itself.
std::vector<uint8_t> Load(const std::string& path) {
    std::vector<uint8_t> data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return data;
    uint8_t chunk[4096];
    std::size_t n;
    // A short read appends just the n bytes it got, and the loop ends on 0. A read error ends it
    // the same way, leaving the bytes read up to then.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(file);
    return data;
}

// GoogleTest takes only letters, digits and underscores in these names, and they must be unique in
// the suite: "good/pal8-0.bmp" becomes "good_pal8_0_bmp". Keeping the folder separates files of
// the same name in good and bad.
std::string Name(const char* path) {
    std::string name = path;
    for (char& ch : name) {
        if (ch == '/' || ch == '-' || ch == '.') ch = '_';
    }
    return name;
}

class CorpusTest : public testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, DoesWhatTheReadmeSays) {
    const std::string dir = CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no BMP corpus";
    std::vector<uint8_t> file = Load(dir + "/" + GetParam().path);
    // A missing file loads as empty; stopping here reports it by its path instead of judging the
    // status an empty stream gives.
    ASSERT_FALSE(file.empty()) << GetParam().path;
    PassResult r = ReadBytes(file);
    switch (GetParam().outcome) {
        case Outcome::Read:
            EXPECT_EQ(r.headerStatus, CONV_OK);
            EXPECT_EQ(r.bandStatus, CONV_OK) << "band at row " << r.failedRow;
            break;
        // The status must be exactly CONV_ERR_READ; CONV_ERR_NOT_BMP would fail. The band status
        // is left unchecked, as no band is expected to be read.
        case Outcome::Refused:
            EXPECT_EQ(r.headerStatus, CONV_ERR_READ);
            break;
        case Outcome::ReadOrBand4:
            EXPECT_EQ(r.headerStatus, CONV_OK);
            EXPECT_TRUE(r.bandStatus == CONV_OK || r.bandStatus == CONV_ERR_READ);
            break;
        // Success in every band fails here too, so a cut file passed off as complete is caught.
        case Outcome::ShortData:
            EXPECT_EQ(r.headerStatus, CONV_OK);
            EXPECT_EQ(r.bandStatus, CONV_ERR_READ);
            break;
    }
}

// The folder does not decide the outcome: two files under good are refused, and many under bad
// read in full.
INSTANTIATE_TEST_SUITE_P(
    Files, CorpusTest,
    testing::Values(
        CorpusCase{"good/pal1.bmp", Outcome::Read}, CorpusCase{"good/pal1bg.bmp", Outcome::Read},
        CorpusCase{"good/pal1wb.bmp", Outcome::Read}, CorpusCase{"good/pal4.bmp", Outcome::Read},
        CorpusCase{"good/pal4gs.bmp", Outcome::Read}, CorpusCase{"good/pal4rle.bmp", Outcome::Read},
        CorpusCase{"good/pal8.bmp", Outcome::Read}, CorpusCase{"good/pal8gs.bmp", Outcome::Read},
        CorpusCase{"good/pal8-0.bmp", Outcome::Read},
        CorpusCase{"good/pal8nonsquare.bmp", Outcome::Read},
        CorpusCase{"good/pal8w124.bmp", Outcome::Read},
        CorpusCase{"good/pal8w125.bmp", Outcome::Read},
        CorpusCase{"good/pal8w126.bmp", Outcome::Read},
        CorpusCase{"good/pal8os2.bmp", Outcome::Read},
        CorpusCase{"good/pal8rle.bmp", Outcome::Read},
        CorpusCase{"good/pal8topdown.bmp", Outcome::Read},
        CorpusCase{"good/pal8v4.bmp", Outcome::Refused},
        CorpusCase{"good/pal8v5.bmp", Outcome::Refused},
        CorpusCase{"good/rgb16.bmp", Outcome::Read},
        CorpusCase{"good/rgb16bfdef.bmp", Outcome::Read},
        CorpusCase{"good/rgb16-565.bmp", Outcome::Read},
        CorpusCase{"good/rgb16-565pal.bmp", Outcome::Read},
        CorpusCase{"good/rgb24.bmp", Outcome::Read}, CorpusCase{"good/rgb24pal.bmp", Outcome::Read},
        CorpusCase{"good/rgb32.bmp", Outcome::Read},
        CorpusCase{"good/rgb32bfdef.bmp", Outcome::Read},
        CorpusCase{"good/rgb32bf.bmp", Outcome::Read},
        CorpusCase{"bad/badbitcount.bmp", Outcome::Refused},
        CorpusCase{"bad/badheadersize.bmp", Outcome::Refused},
        CorpusCase{"bad/badwidth.bmp", Outcome::Refused},
        CorpusCase{"bad/reallybig.bmp", Outcome::Refused},
        CorpusCase{"bad/rletopdown.bmp", Outcome::Refused},
        CorpusCase{"bad/badbitssize.bmp", Outcome::Read},
        CorpusCase{"bad/badfilesize.bmp", Outcome::Read},
        CorpusCase{"bad/baddens1.bmp", Outcome::Read},
        CorpusCase{"bad/baddens2.bmp", Outcome::Read},
        CorpusCase{"bad/badplanes.bmp", Outcome::Read},
        CorpusCase{"bad/badpalettesize.bmp", Outcome::Read},
        CorpusCase{"bad/pal8badindex.bmp", Outcome::Read},
        CorpusCase{"bad/rgb16-880.bmp", Outcome::Read},
        CorpusCase{"bad/badrle.bmp", Outcome::ReadOrBand4},
        CorpusCase{"bad/badrlebis.bmp", Outcome::ReadOrBand4},
        CorpusCase{"bad/badrleter.bmp", Outcome::ReadOrBand4},
        CorpusCase{"bad/badrle4.bmp", Outcome::ReadOrBand4},
        CorpusCase{"bad/badrle4bis.bmp", Outcome::ReadOrBand4},
        CorpusCase{"bad/badrle4ter.bmp", Outcome::ReadOrBand4},
        CorpusCase{"bad/shortfile.bmp", Outcome::ShortData}),
    [](const testing::TestParamInfo<CorpusCase>& info) { return Name(info.param.path); });

// Checks on the decoded picture and its description, which the statuses in the table above cannot
// show.
TEST(CorpusDetailTest, SpecialFiles) {
    const std::string dir = CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no BMP corpus";
    PassResult topDown = ReadBytes(Load(dir + "/good/pal8topdown.bmp"));
    PassResult bottomUp = ReadBytes(Load(dir + "/good/pal8.bmp"));
    ASSERT_EQ(topDown.bandStatus, CONV_OK);
    // A top-down BMP stores its height as a negative number. The description must hold the
    // magnitude: -64 carried over unchanged would appear as 4294967232 in 32 unsigned bits.
    EXPECT_EQ(topDown.desc.height, 64u);
    EXPECT_EQ(topDown.rows, bottomUp.rows);  // the same picture, stored the other way

    PassResult nonSquare = ReadBytes(Load(dir + "/good/pal8nonsquare.bmp"));
    EXPECT_EQ(nonSquare.desc.resolutionUnit, 3);
    // Compares the axes with each other, so one resolution copied into both fields is caught.
    EXPECT_NE(nonSquare.desc.xResolution, nonSquare.desc.yResolution);

    // Only the set-up is checked here; the bands of this file are covered by its Read entry in the
    // table.
    PassResult manyColours = ReadBytes(Load(dir + "/bad/badpalettesize.bmp"));
    EXPECT_EQ(manyColours.headerStatus, CONV_OK);
}

}  // namespace
}  // namespace tavrin::test
