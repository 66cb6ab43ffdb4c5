// File-backed stream for the host program.
#include "tools/file_stream.h"

#include <cerrno>
#include <cstring>

namespace tavrin::tools {

// Puts a C FILE behind the module's stream interface. The caller owns the pointer returned here,
// and deleting it closes the file; once closed, reads, writes and seeks answer 0.
FileStream* FileStream::Open(const std::string& path, bool write, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), write ? "wb+" : "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return new FileStream(file);
}

FileStream::~FileStream() { Close(); }

// A count below the one asked for means end of file or an error; the two are not told apart here.
int32_t FileStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || file_ == nullptr) return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), file_));
}

int32_t FileStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || file_ == nullptr) return 0;
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(count), file_));
}

uint8_t FileStream::Seek(int32_t position, int32_t /*arg2*/, int32_t /*arg3*/) {
    if (position < 0 || file_ == nullptr) return 0;
    return std::fseek(file_, position, SEEK_SET) == 0 ? 1 : 0;
}

bool FileStream::Close() {
    if (file_ == nullptr) return true;
    // The error flag also catches an earlier failed write.
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    // fclose stands first so that it runs even when the flush failed.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace tavrin::tools
