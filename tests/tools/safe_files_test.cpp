// Replacing a file through OutputFile: the new bytes take the old file's name and mode, the old
// file leaves with nothing else changed, and a folder put in its place meanwhile is refused and
// left as it is.
#include "tools/files/safe_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/files/sys_io.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` through an OutputFile for `path` up to the point where Commit is due.
void WriteUncommitted(OutputFile& output, const std::string& text) {
    std::string error;
    ASSERT_TRUE(output.Check(&error)) << error;
    int fd = output.Open(false, &error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_TRUE(sys::WriteFully(fd, text.data(), text.size()));
    ASSERT_TRUE(CloseFile(fd, &error)) << error;
}

std::size_t Entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(OutputFileTest, ReplacesAFileAndDropsOnlyItsName) {
    TempDir dir("tavrin_replace_");
    const std::string path = dir.File("out.bmp");
    const std::string other = dir.File("other-name.bmp");
    std::ofstream(path) << "old contents";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);

    OutputFile output(path);
    WriteUncommitted(output, "new");
    EXPECT_TRUE(output.IsNewFile());
    std::string error;
    ASSERT_TRUE(output.Commit(&error)) << error;

    EXPECT_EQ(FileText(path), "new");
    EXPECT_EQ(FileText(other), "old contents");  // the old file lives on under its other name
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(Entries(dir.path()), 2u);  // no temporary left
}

TEST(OutputFileTest, AFolderPutInPlaceMeanwhileIsRefusedAndKept) {
    TempDir dir("tavrin_replace_");
    const std::string path = dir.File("out.bmp");
    std::ofstream(path) << "old contents";

    OutputFile output(path);
    WriteUncommitted(output, "new");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(fs::create_directory(path));
    std::ofstream(path + "/inside.txt") << "kept";

    std::string error;
    EXPECT_FALSE(output.Commit(&error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(FileText(path + "/inside.txt"), "kept");
    EXPECT_EQ(Entries(dir.path()), 1u);  // the temporary is gone
}

// Files that must not be replaced: no write bit at all (refused even for root), and a file this
// user may not write. Each stays as it was and no temporary is made.
TEST(OutputFileTest, AFileWithoutWritePermissionIsRefused) {
    TempDir dir("tavrin_replace_");
    const std::string path = dir.File("out.bmp");
    std::ofstream(path) << "old contents";
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    OutputFile output(path);
    std::string error;
    EXPECT_FALSE(output.Check(&error));
    EXPECT_EQ(error, "read-only; not replaced");
    EXPECT_LT(output.Open(false, &error), 0);
    EXPECT_EQ(FileText(path), "old contents");
    EXPECT_EQ(Entries(dir.path()), 1u);
}

// Output names up to the system's limit work, of one-byte characters and of longer UTF-8 ones:
// the temporary's name is cut to fit, and nothing is left behind.
struct LongName {
    const char* label;
    std::string unit;   // repeated to make the name
    std::size_t bytes;  // the name's length
};

class LongNameTest : public testing::TestWithParam<LongName> {};

TEST_P(LongNameTest, ReplacesAndCreates) {
    const LongName& param = GetParam();
    TempDir dir("tavrin_long_");
    std::string name;
    while (name.size() + param.unit.size() + 4 <= param.bytes)
        name += param.unit;
    name += std::string(param.bytes - 4 - name.size(), 'x') + ".bmp";
    ASSERT_EQ(name.size(), param.bytes);
    const std::string path = dir.File(name.c_str());
    for (const char* text : {"first", "second"}) {  // a new file, then one replaced
        OutputFile output(path);
        WriteUncommitted(output, text);
        std::string error;
        ASSERT_TRUE(output.Commit(&error)) << error;
        EXPECT_EQ(FileText(path), text);
        EXPECT_EQ(Entries(dir.path()), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         testing::Values(LongName{"Short", "n", 12}, LongName{"Ascii240", "n", 240},
                                         LongName{"Ascii250", "n", 250},
                                         LongName{"Ascii255", "n", 255},
                                         LongName{"TwoByte254", "\xC3\xA9", 254},
                                         LongName{"ThreeByte255", "\xED\x95\x9C", 255}),
                         [](const testing::TestParamInfo<LongName>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace tavrin::tools

#endif
