// A fresh folder for one test's files, removed at the end. Its name holds the process id, so
// tests that ctest runs in parallel processes never share one.
#ifndef TAVRIN_TESTS_SUPPORT_TEMP_DIR_H
#define TAVRIN_TESTS_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#define TAVRIN_TEST_PID _getpid
#else
#include <unistd.h>
#define TAVRIN_TEST_PID getpid
#endif

namespace tavrin::test {

class TempDir {
  public:
    explicit TempDir(const char* prefix) {
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                (std::string(prefix) + std::to_string(TAVRIN_TEST_PID()) + "_" +
                 std::to_string(serial++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const char* name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace tavrin::test

#undef TAVRIN_TEST_PID

#endif  // TAVRIN_TESTS_SUPPORT_TEMP_DIR_H
