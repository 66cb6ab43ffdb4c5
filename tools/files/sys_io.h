// The host program's few descriptor calls, one spelling for POSIX and the Windows C runtime.
#ifndef TAVRIN_TOOLS_FILES_SYS_IO_H
#define TAVRIN_TOOLS_FILES_SYS_IO_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrin::tools::sys {

#if defined(_WIN32)
inline long long Read(int fd, void* data, std::size_t count) {
    return _read(fd, data, static_cast<unsigned>(count));
}
inline long long Write(int fd, const void* data, std::size_t count) {
    return _write(fd, data, static_cast<unsigned>(count));
}
inline long long Seek(int fd, int64_t position, int whence = SEEK_SET) {
    return _lseeki64(fd, position, whence);
}
inline int Close(int fd) {
    return _close(fd);
}
#else
inline long long Read(int fd, void* data, std::size_t count) {
    return ::read(fd, data, count);
}
inline long long Write(int fd, const void* data, std::size_t count) {
    return ::write(fd, data, count);
}
inline long long Seek(int fd, int64_t position, int whence = SEEK_SET) {
    return ::lseek(fd, position, whence);
}
inline int Close(int fd) {
    return ::close(fd);
}
#endif

// Reads until `count` bytes or the end of the data, through interruptions and the short reads
// of pipes; the bytes read, or -1 with errno set.
inline long long ReadFully(int fd, void* data, std::size_t count) {
    auto* out = static_cast<uint8_t*>(data);
    std::size_t done = 0;
    while (done < count) {
        long long got = Read(fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

// Writes all of `count` bytes; false with errno set when the descriptor took less.
inline bool WriteFully(int fd, const void* data, std::size_t count) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (count > 0) {
        long long put = Write(fd, in, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace tavrin::tools::sys

#endif  // TAVRIN_TOOLS_FILES_SYS_IO_H
