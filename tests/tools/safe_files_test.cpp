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

}  // namespace
}  // namespace tavrin::tools

#endif
