// Settings-file reading and writing through the platform layer. On Windows the same cases run
// over the real calls, so they also check that the portable stand-in keeps their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <functional>
#include <utility>
#include <vector>
#endif

namespace tavrin::test {
namespace {

// Checks the platform layer's reading and writing of settings files, mostly by writing a file into
// a temporary folder, making one call and comparing the returned text or the file's bytes. The
// tables run on Windows as well as elsewhere as far as they state shared rules; the rest, outside
// Windows, covers exact bytes, over-long lines, special files, modes, owners, links, failed writes
// and memory use. Calls that might hang, that need a process limit or whose peak memory is
// measured run in a child process, whose exit status carries the result. Folder listings then show
// that no temporary file remains.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct ReadCase {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* section;
    const char* key;
    const char* fallback;
    // The size told to the call, which may be less than the buffer really has.
    uint32_t size;
    const char* expected;
};

class ProfileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTest, ReadsAsGetPrivateProfileString) {
    const ReadCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("read.ini");
    if (c.content) WriteFile(path, *c.content);
    char buffer[64];
    // The filler makes it visible when the call ends the text in the wrong place or leaves the
    // buffer alone.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t count =
        platform::GetProfileString(c.section, c.key, c.fallback, buffer, c.size, path.c_str());
    EXPECT_STREQ(buffer, c.expected);
    // The count leaves out the NUL and is that of the cut text: a size of 10 gives 9, a size of 1
    // gives 0.
    EXPECT_EQ(count, std::strlen(c.expected));
}

// An entry that exists but is empty gives "", not the default. The default follows rules of its
// own as well: it loses trailing blanks and is cut to the size like a value.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileReadTest,
    testing::Values(
        ReadCase{"Plain", "[S]\r\nk=v\r\n", "S", "k", "d", 64, "v"},
        ReadCase{"LineFeedsOnly", "[S]\nk=v\n", "S", "k", "d", 64, "v"},
        ReadCase{"NoFinalLineEnd", "[S]\nk=v", "S", "k", "d", 64, "v"},
        ReadCase{"SectionAndKeyIgnoreCase", "[sEcT]\nKeY=v\n", "SecT", "kEy", "d", 64, "v"},
        ReadCase{"BlanksTrimmed", "[S]\n  k \t=  two words \t\n", "S", "k", "d", 64, "two words"},
        ReadCase{"QuotesDropped", "[S]\nk=\"quoted\"\n", "S", "k", "d", 64, "quoted"},
        ReadCase{"KeyInOtherSection", "[A]\nk=a\n[B]\nk=b\n", "B", "k", "d", 64, "b"},
        ReadCase{"FirstOfTwoEntries", "[S]\nk=1\nk=2\n", "S", "k", "d", 64, "1"},
        ReadCase{"EmptyValue", "[S]\nk=\n", "S", "k", "d", 64, ""},
        ReadCase{"MissingKey", "[S]\nother=v\n", "S", "k", "dflt", 64, "dflt"},
        ReadCase{"MissingSection", "[T]\nk=v\n", "S", "k", "dflt", 64, "dflt"},
        ReadCase{"MissingFile", std::nullopt, "S", "k", "dflt", 64, "dflt"},
        ReadCase{"DefaultLosesTrailingBlanks", std::nullopt, "S", "k", "dflt  ", 64, "dflt"},
        ReadCase{"ValueCutToSizeLessOne", "[S]\nk=abcdefghijkl\n", "S", "k", "", 10, "abcdefghi"},
        ReadCase{"DefaultCutToSizeLessOne", std::nullopt, "S", "k", "abcdefghijkl", 5, "abcd"},
        ReadCase{"SizeOne", "[S]\nk=v\n", "S", "k", "", 1, ""},
        ReadCase{"KoreanNames", "[Windows 비트맵 필터]\n비트맵 형식=RLE\n", "Windows 비트맵 필터",
                 "비트맵 형식", "", 10, "RLE"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ProfileWrite, CreatesTheFileAndReadsBack) {
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("new.ini");
    ASSERT_NE(platform::WriteProfileString("S", "k", "v1", path.c_str()), 0);
    ASSERT_NE(platform::WriteProfileString("S", "other", "o", path.c_str()), 0);
    ASSERT_NE(platform::WriteProfileString("T", "k", "t", path.c_str()), 0);
    // Section and key differ from the first write only in case, so this must replace v1. The reads
    // that follow also show that the entries beside it and in the other section stayed.
    ASSERT_NE(platform::WriteProfileString("s", "K", "v2", path.c_str()), 0);
    char buffer[16];
    EXPECT_EQ(platform::GetProfileString("S", "k", "", buffer, sizeof buffer, path.c_str()), 2u);
    EXPECT_STREQ(buffer, "v2");
    platform::GetProfileString("S", "other", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "o");
    platform::GetProfileString("T", "k", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "t");
}

TEST(ProfileWrite, UnwritablePathFails) {
    TempDir dir("tavrin_profile_");
    std::string path = (dir.path() / "missing" / "x.ini").string();
    EXPECT_EQ(platform::WriteProfileString("S", "k", "v", path.c_str()), 0);
    // The missing parent folder must not be created on the way.
    EXPECT_FALSE(std::filesystem::exists(path));
}

#if !defined(_WIN32)
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The stand-in's own promise: one line changes or is added, every other byte stays.
struct WriteCase {
    const char* name;
    std::optional<std::string> before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

class ProfileWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWriteTest, ChangesOnlyTheEntry) {
    const WriteCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("write.ini");
    if (c.before) WriteFile(path, *c.before);
    ASSERT_EQ(platform::WriteProfileString(c.section, c.key, c.value, path.c_str()), 1);
    // An absent file reads as nullopt and so differs from any expected text, even an empty one.
    EXPECT_EQ(ReadFile(path), c.after);
    // Nothing of the temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A new file gets CR LF, while an existing file keeps the line ends it has. An updated line keeps
// the file's spelling of the key but loses its blanks: "  K  =  old  " becomes "K=new". A new key
// goes before the blank lines that close its section, and a new section is set off by one blank
// line. A last line without a line end gets one first.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileWriteTest,
    testing::Values(WriteCase{"NewFile", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
                    WriteCase{"UpdateInPlaceKeepsOtherLines",
                              "; settings\n[S]\n a = 1\n  K  =  old  \nb=2\n\n[T]\nk=t\n", "s", "k",
                              "new", "; settings\n[S]\n a = 1\nK=new\nb=2\n\n[T]\nk=t\n"},
                    WriteCase{"MissingKeyAfterSectionsLastLine", "[S]\r\na=1\r\n\r\n[T]\r\nx=1\r\n",
                              "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\nx=1\r\n"},
                    WriteCase{"MissingKeyInLastSectionWithoutLineEnd", "[S]\na=1", "S", "k", "v",
                              "[S]\na=1\nk=v\n"},
                    WriteCase{"MissingSectionAppended", "[T]\nx=1\n", "S", "k", "v",
                              "[T]\nx=1\n\n[S]\nk=v\n"},
                    WriteCase{"MissingSectionAfterTextWithoutLineEnd", "[T]\nx=1", "S", "k", "v",
                              "[T]\nx=1\n\n[S]\nk=v\n"},
                    WriteCase{"LinesThatAreNotEntriesKept", "[S]\ngarbage line\n;k=comment\nk=1\n",
                              "S", "k", "2", "[S]\ngarbage line\n;k=comment\nk=2\n"},
                    WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBFk=0\n[S]\nk=1\n", "S", "k", "2",
                              "\xEF\xBB\xBFk=0\n[S]\nk=2\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// A folder can be neither read as settings nor replaced by a file.
TEST(ProfileWrite, PathThatIsADirectoryFails) {
    TempDir dir("tavrin_profile_");
    EXPECT_EQ(platform::WriteProfileString("S", "k", "v", dir.path().string().c_str()), 0);
}

// Lines longer than the reader holds are no entries, and are copied through untouched.
const std::string kLongLine(100 * 1024, 'x');

struct LongLineCase {
    const char* name;
    std::string content;
    const char* expected;  // the value of S/k
};

class ProfileLongLineTest : public testing::TestWithParam<LongLineCase> {};

TEST_P(ProfileLongLineTest, IsSkippedOnReading) {
    const LongLineCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("long.ini");
    WriteFile(path, c.content);
    char buffer[16];
    platform::GetProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, c.expected);
}

// The long "k=" line must not win over the short one after it. The long "[" line must not open a
// section either, or the k=v below it would no longer belong to S.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileLongLineTest,
    testing::Values(LongLineCase{"LongEntry", "[S]\nk=" + kLongLine + "\nk=v\n", "v"},
                    LongLineCase{"LongSectionLine", "[S]\n[" + kLongLine + "]\nk=v\n", "v"},
                    LongLineCase{"LongLineWithCarriageReturn",
                                 "[S]\r\nk=" + kLongLine + "\r\nk=v\r\n", "v"},
                    LongLineCase{"LongLastLine", "[S]\nk=" + kLongLine, "dflt"},
                    LongLineCase{"NoLineEndAtAll", kLongLine + kLongLine, "dflt"}),
    [](const testing::TestParamInfo<LongLineCase>& info) { return std::string(info.param.name); });

// The same test with long lines, this time for writing. The entry updated is the short "k=1" and
// not the long one before it; and a long line still counts as the last of its section, so a new
// key is put after it.
INSTANTIATE_TEST_SUITE_P(
    LongLines, ProfileWriteTest,
    testing::Values(WriteCase{"LongEntryKeptBeforeTheKey", "[S]\nk=" + kLongLine + "\nk=1\n", "S",
                              "k", "2", "[S]\nk=" + kLongLine + "\nk=2\n"},
                    WriteCase{"LongLineIsTheSectionsLast", "[S]\na=1\n" + kLongLine + "\n[T]\n",
                              "S", "k", "v", "[S]\na=1\n" + kLongLine + "\nk=v\n[T]\n"},
                    WriteCase{"LongLastLineWithoutLineEnd", "[T]\r\n" + kLongLine, "S", "k", "v",
                              "[T]\r\n" + kLongLine + "\r\n\r\n[S]\r\nk=v\r\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of a directory iterator is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process and answers its exit status; a child that does not end within
// the time limit is killed, and then this answers -1.
template <typename Body>
int InChild(Body body, unsigned seconds = 60) {
    pid_t child = fork();
    if (child == 0) {
        // Set in the child, where the signal's default action ends the process. A child ended that
        // way has not exited by itself, so the parent answers -1.
        alarm(seconds);
        // _exit runs no destructors or exit handlers, so the child does not delete the parent's
        // temporary folder or write out its buffered output a second time. The status keeps 8
        // bits, enough for the 0, 1 and 2 used here.
        _exit(body());
    }
    int status = 0;
    // A failed fork, a failed wait and a child killed by a signal all give -1, which no exit
    // status can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A file that is not regular is no settings file: it reads as a missing file, at once, and a
// write fails and leaves it as it was.
struct SpecialCase {
    const char* name;
    bool (*make)(const std::string& path);  // false: this system cannot make it
    std::filesystem::file_type type;
};

bool MakeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0666) == 0;
}
bool MakeZeroDevice(const std::string& path) {
    // Creating device nodes usually takes root, so for other users this answers false and the case
    // is skipped.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;  // as /dev/zero
}
bool MakeFolder(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0;
}

class ProfileSpecialFileTest : public testing::TestWithParam<SpecialCase> {};

TEST_P(ProfileSpecialFileTest, ReadsAsMissingAndIsNotWritten) {
    const SpecialCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("special.ini");
    if (!c.make(path)) GTEST_SKIP() << "cannot make a " << c.name << " here";
    // Opening a FIFO that has no writer can block, and the zero device has no end, so a lookup
    // that reads them would hang. In a child that costs 10 seconds and not the whole run.
    int read = InChild(
        [&] {
            char buffer[16];
            platform::GetProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str());
            return std::strcmp(buffer, "dflt") == 0 ? 0 : 1;
        },
        10);
    EXPECT_EQ(read, 0) << "-1: the lookup hung or crashed";
    int written =
        InChild([&] { return platform::WriteProfileString("S", "k", "v", path.c_str()); }, 10);
    // 0 is the failed write's own answer passed on as the exit status. A write that succeeded
    // would give 1, and a hang or crash -1.
    EXPECT_EQ(written, 0);
    // The type is checked because a write that renames a new file over the path would leave a
    // regular file there.
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), c.type);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"special.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProfileSpecialFileTest,
    testing::Values(SpecialCase{"Fifo", MakeFifo, std::filesystem::file_type::fifo},
                    SpecialCase{"CharacterDevice", MakeZeroDevice,
                                std::filesystem::file_type::character},
                    SpecialCase{"Folder", MakeFolder, std::filesystem::file_type::directory}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// The real device needs no rights to create, so this covers character devices also where mknod is
// refused. It only reads.
TEST(ProfileSpecialFile, DevZeroReadsAsMissing) {
    int read = InChild(
        [] {
            char buffer[16];
            platform::GetProfileString("S", "k", "dflt", buffer, sizeof buffer, "/dev/zero");
            return std::strcmp(buffer, "dflt") == 0 ? 0 : 1;
        },
        10);
    EXPECT_EQ(read, 0);
}

// A file without any write bit is read-only, also for root; any other keeps its mode.
struct ModeCase {
    const char* name;
    mode_t mode;
    bool written;
};

class ProfileModeTest : public testing::TestWithParam<ModeCase> {};

// The mode is set by chmod after the file is written, so the umask has no part in it. The modes in
// the table let the owner read, which ReadFile needs when the test does not run as root.
TEST_P(ProfileModeTest, ReadOnlyFailsOthersKeepTheirMode) {
    const ModeCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("mode.ini");
    WriteFile(path, "[S]\nk=1\n");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(platform::WriteProfileString("S", "k", "2", path.c_str()), c.written ? 1 : 0);
    EXPECT_EQ(ReadFile(path), c.written ? "[S]\nk=2\n" : "[S]\nk=1\n");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    // A refused write must not leave a temporary file either.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"mode.ini"});
}

// 0424 has its one write bit at the group, so a check of the owner's bit alone would wrongly take
// it for read-only.
INSTANTIATE_TEST_SUITE_P(
    Modes, ProfileModeTest,
    testing::Values(ModeCase{"ReadOnly0444", 0444, false}, ModeCase{"ReadOnly0400", 0400, false},
                    ModeCase{"ReadOnly0555", 0555, false}, ModeCase{"Kept0600", 0600, true},
                    ModeCase{"Kept0640", 0640, true}, ModeCase{"Kept0604", 0604, true},
                    ModeCase{"Kept0755", 0755, true}, ModeCase{"GroupWriteOnly0424", 0424, true}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ProfileWrite, OwnerKept) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("owned.ini");
    WriteFile(path, "[S]\nk=1\n");
    // The ids need no account behind them; they just have to differ from root's, so that a file
    // newly made by root would be noticed.
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(platform::WriteProfileString("S", "k", "2", path.c_str()), 1);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
}

// The settings file behind symbolic links gets the new content; the links stay links.
struct LinkCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link name, what it points to
    const char* path;                                        // the path written
    bool targetExists;
};

class ProfileLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(ProfileLinkTest, WritesTheFinalTarget) {
    const LinkCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::filesystem::create_directories(dir.path() / "real");
    std::string target = dir.File("real/target.ini");
    if (c.targetExists) WriteFile(target, "[S]\nk=1\n");
    for (const auto& [name, to] : c.links) {
        // A leading slash stands for the temporary folder, whose path the table cannot know:
        // "/real/target.ini" becomes an absolute path inside it. Other targets stay relative, and
        // the system resolves them from the folder of the link.
        std::string pointed = to[0] == '/' ? dir.File(to + 1) : std::string(to);
        std::filesystem::create_symlink(pointed, dir.path() / name);
    }
    ASSERT_EQ(platform::WriteProfileString("S", "k", "2", dir.File(c.path).c_str()), 1);
    // Read through the real path, so new content placed at the link does not count. The dangling
    // case creates the target, hence the CR LF of a new file.
    EXPECT_EQ(ReadFile(target), c.targetExists ? "[S]\nk=2\n" : "[S]\r\nk=2\r\n");
    for (const auto& link : c.links) {
        // Renaming a new file over the link itself would turn it into a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / link.first)) << link.first;
    }
    // Searches subfolders too, because a temporary file may have been made beside the target in
    // "real".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// RelativeInsideTheLinksFolder fails if the target is looked up from the top folder or the working
// directory, since target.ini exists only in "real".
INSTANTIATE_TEST_SUITE_P(
    Links, ProfileLinkTest,
    testing::Values(LinkCase{"Absolute", {{"link.ini", "/real/target.ini"}}, "link.ini", true},
                    LinkCase{"Relative", {{"link.ini", "real/target.ini"}}, "link.ini", true},
                    LinkCase{"Chain",
                             {{"first.ini", "second.ini"}, {"second.ini", "real/target.ini"}},
                             "first.ini",
                             true},
                    LinkCase{"RelativeInsideTheLinksFolder",
                             {{"real/link.ini", "target.ini"}},
                             "real/link.ini",
                             true},
                    LinkCase{"Dangling", {{"link.ini", "real/target.ini"}}, "link.ini", false}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Each link points to the other, so following them must end in a failure and not go on for ever.
TEST(ProfileWrite, LinkLoopFails) {
    TempDir dir("tavrin_profile_");
    std::filesystem::create_symlink("b.ini", dir.path() / "a.ini");
    std::filesystem::create_symlink("a.ini", dir.path() / "b.ini");
    EXPECT_EQ(platform::WriteProfileString("S", "k", "v", dir.File("a.ini").c_str()), 0);
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"a.ini", "b.ini"}));
}

// A write that fails half-way (here the file-size limit) leaves the old file and nothing else.
TEST(ProfileWrite, FailedCopyLeavesTheFileAndNoTemporary) {
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("big.ini");
    // About 64 KB, four times the limit set below, with the entry at the start, so the limit is
    // hit while the rest is being copied.
    std::string content = "[S]\nk=1\n" + std::string(64 * 1024, ';') + "\n";
    WriteFile(path, content);
    // The limit and the ignored signal stay in the child; set here, they would hold for the tests
    // that follow.
    int written = InChild([&] {
        // The signal would end the process by default. When it is ignored, the write call fails
        // with an error that the code can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16 * 1024, 16 * 1024};
        // 2 keeps a limit that could not be set apart from the 0 expected of a failed write.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return platform::WriteProfileString("S", "k", "2", path.c_str());
    });
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadFile(path), content);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"big.ini"});
}

// Peak memory of a lookup or a write in a 200 MB settings file stays a small constant.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the highest resident size so far, in kB. The label has 6 characters; stol skips
        // the blanks after it and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    // Reached where /proc is not available; the caller takes it for a failed measurement.
    return -1;
}

TEST(ProfileHugeFile, LookupAndWriteInBoundedMemory) {
    constexpr long kAllowedGrowthKiB = 16 * 1024;
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("huge.ini");
    std::string block;
    // Whole lines are added until the block has at least 1 MiB, so 200 copies pass 200 MiB.
    for (int i = 0; block.size() < (1 << 20); ++i)
        block +=
            "entry" + std::to_string(i) + " = a value of some length, " + std::to_string(i) + "\n";
    {
        // The inner scope closes the stream, so the size taken below is that of the complete file.
        std::ofstream out(path, std::ios::binary);
        out << "[A]\n";
        for (int i = 0; i < 200; ++i)
            out << block;
        // The section comes last, so a lookup has to pass through everything before it.
        out << "[S]\nk=last\n";
    }
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 200u << 20);

    struct Step {
        const char* name;
        std::function<bool()> run;
    };
    // The write must stay last: it replaces the "last" that the first step expects, and the file
    // is shared by the steps although the processes are not.
    const Step steps[] = {
        {"LookupAtTheEnd",
         [&] {
             char buffer[16];
             platform::GetProfileString("S", "k", "", buffer, sizeof buffer, path.c_str());
             return std::strcmp(buffer, "last") == 0;
         }},
        {"LookupOfAMissingKey",
         [&] {
             char buffer[16];
             platform::GetProfileString("S", "none", "dflt", buffer, sizeof buffer, path.c_str());
             return std::strcmp(buffer, "dflt") == 0;
         }},
        {"WriteAtTheEnd",
         [&] { return platform::WriteProfileString("S", "k", "new", path.c_str()) == 1; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A peak does not fall again, so in one process an earlier step could hide the growth of a
        // later one. A child of its own gives each step a fresh comparison.
        int result = InChild([&] {
            long before = PeakResidentKiB();
            bool ok = step.run();
            long growth = PeakResidentKiB() - before;
            if (!ok) return 1;
            // A baseline of -1 means that nothing was measured, and that must not pass as no
            // growth.
            return before > 0 && growth < kAllowedGrowthKiB ? 0 : 2;
        });
        EXPECT_EQ(result, 0) << "1: wrong answer; 2: peak memory grew by 16 MB or more";
    }
    // "last" became "new", one byte shorter, and nothing else may have changed in length.
    EXPECT_EQ(std::filesystem::file_size(path), size - 1);
    char buffer[16];
    // Read in the parent, which shows that the child's write reached the file.
    platform::GetProfileString("S", "k", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "new");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"huge.ini"});
}
#endif

}  // namespace
}  // namespace tavrin::test
