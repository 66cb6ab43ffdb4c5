// File identity: the system's own numbers where the file exists, the normalised path otherwise.
#include "tools/files/file_identity.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tavrin::tools {
namespace {

// "id:" and "path:" keep a number from ever meeting a path.
bool ExistingKey(const std::string& path, std::string* key) {
#if defined(_WIN32)
    // A handle that asks for no access opens any file, folders too with the backup flag.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return false;
    *key = "id:" + std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                          info.nFileIndexLow);
    return true;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *key = "id:" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
    return true;
#endif
}

}  // namespace

std::string FileKey(const std::string& path) {
    if (path.empty() || path == "-") return std::string();
    std::string key;
    if (ExistingKey(path, &key)) return key;
    std::error_code failed;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), failed);
    if (failed) full = std::filesystem::path(path);
    key = "path:" + full.lexically_normal().generic_string();
#if defined(_WIN32)
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return key;
}

}  // namespace tavrin::tools
