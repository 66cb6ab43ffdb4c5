// File-backed stream for the host program, with a buffer of its own.
#include "tools/files/file_stream.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#if defined(_WIN32)
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "tools/files/sys_io.h"

namespace tavrin::tools {
namespace {

#if defined(_WIN32)
constexpr int kReadFlags = _O_RDONLY | _O_BINARY;
constexpr int kWriteFlags = _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY;
int OpenFile(const char* path, int flags) {
    return _open(path, flags, _S_IREAD | _S_IWRITE);
}
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kWriteFlags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
int OpenFile(const char* path, int flags) {
    return ::open(path, flags, 0666);
}
#endif

// Buffers of streams that were closed, kept for the next streams of the same thread (an input,
// an output and its writer thread's): in a batch of files each new buffer would otherwise be new
// memory, every page of it faulted in again.
constexpr std::size_t kKeptBuffers = 4;
thread_local std::unique_ptr<uint8_t[]> t_kept[kKeptBuffers];

std::unique_ptr<uint8_t[]> TakeBuffer() {
    for (auto& kept : t_kept) {
        if (kept) return std::move(kept);
    }
    return std::unique_ptr<uint8_t[]>(new uint8_t[FileStream::kBufferSize]);
}

void KeepBuffer(std::unique_ptr<uint8_t[]> buffer) {
    for (auto& kept : t_kept) {
        if (!kept) {
            kept = std::move(buffer);
            return;
        }
    }
}

// The processors this process may run on.
unsigned ProcessorsAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

FileStream::FileStream(int fd, bool write) : fd_(fd), write_(write), buffer_(TakeBuffer()) {}

FileStream* FileStream::Open(const std::string& path, bool write, std::string* error) {
    int fd = OpenFile(path.c_str(), write ? kWriteFlags : kReadFlags);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return new FileStream(fd, write);
}

FileStream* FileStream::Adopt(int fd, bool write) {
    return new FileStream(fd, write);
}

FileStream::~FileStream() {
    Close();
    KeepBuffer(std::move(buffer_));
    if (spare_) KeepBuffer(std::move(spare_));
}

bool FileStream::Failed(const char* what) {
    if (!failed_) error_ = std::string(what) + ": " + std::strerror(errno);
    failed_ = true;
    return false;
}

bool FileStream::SeekTo(int64_t position) {
    if (osPosition_ == position) return true;
    if (sys::Seek(fd_, position) < 0) return Failed("seek");
    osPosition_ = position;
    return true;
}

// Steps of the reservation: they double from the first to the largest, so that at most one
// step is reserved and not used.
constexpr int64_t kFirstReserve = int64_t{4} << 20;
constexpr int64_t kMaxReserve = int64_t{64} << 20;

void FileStream::Reserve(int64_t end) {
    end_ = std::max(end_, end);
#if defined(__linux__)
    // A small file is not reserved at all: its few writes cost less than the reservation and
    // the change of size that gives the rest back.
    if (!reserve_ || end <= reserved_ || end <= kFirstReserve) return;
    int64_t upTo = std::max(end, reserved_ + std::clamp(reserved_, kFirstReserve, kMaxReserve));
    if (reserveLimit_ > 0) {
        if (reserved_ >= reserveLimit_) return;
        upTo = std::min(upTo, reserveLimit_);
    }
    const int64_t from = reserved_;
    // Counted even when it fails, which may still have taken part of the space for Close to
    // give back.
    reserved_ = upTo;
    // A file system without it, or no room to spare ahead: the rest is written as it comes.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, upTo - from) != 0) reserve_ = false;
#endif
}

const char* FileStream::WriteAt(int64_t start, const uint8_t* data, std::size_t size) {
    if (osPosition_ != start) {
        if (sys::Seek(fd_, start) < 0) return "seek";
        osPosition_ = start;
    }
    Reserve(start + static_cast<int64_t>(size));
    if (!sys::WriteFully(fd_, data, size)) return "write";
    osPosition_ += static_cast<int64_t>(size);
    return nullptr;
}

bool FileStream::Flush() {
    if (!Drain()) return false;
    if (!write_ || filled_ == 0) return !failed_;
    if (failed_) return false;
    if (const char* step = WriteAt(bufferStart_, buffer_.get(), filled_)) return Failed(step);
    bufferStart_ += static_cast<int64_t>(filled_);
    filled_ = 0;
    return true;
}

bool FileStream::FlushBehind() {
    if (!Drain() || failed_) return false;
    // A small output is written in line: a thread costs more than it saves over a few buffers.
    if (!behind_ && bufferStart_ < behindFrom_) return Flush();
    if (!behind_ && !inLine_ && ProcessorsAvailable() == 1) {
        // On one processor the thread would only take turns with the module, and cost the
        // switches.
        inLine_ = true;
    }
    if (!behind_ && !inLine_) {
        try {
            behind_ = std::make_unique<Behind>();
            behind_->thread = std::thread(&FileStream::WriteBehindLoop, this);
            spare_ = TakeBuffer();
        } catch (const std::exception&) {
            // No thread or no memory for a second buffer: the writes stay in line.
            StopBehind();
            inLine_ = true;
        }
    }
    if (!behind_) return Flush();
    {
        std::lock_guard<std::mutex> lock(behind_->mutex);
        behind_->data = buffer_.get();
        behind_->size = filled_;
        behind_->start = bufferStart_;
        behind_->pending = true;
    }
    behind_->changed.notify_one();
    std::swap(buffer_, spare_);
    bufferStart_ += static_cast<int64_t>(filled_);
    filled_ = 0;
    return true;
}

void FileStream::WriteBehindLoop() {
    Behind& behind = *behind_;
    std::unique_lock<std::mutex> lock(behind.mutex);
    for (;;) {
        behind.changed.wait(lock, [&] { return behind.pending || behind.quit; });
        if (!behind.pending) return;
        // The stream's other calls wait for `pending` to fall before they touch the
        // descriptor, its position or the reservation.
        lock.unlock();
        const char* step = WriteAt(behind.start, behind.data, behind.size);
        const int error = errno;
        lock.lock();
        behind.failed = step;
        behind.error = error;
        behind.pending = false;
        behind.changed.notify_one();
    }
}

bool FileStream::Drain() {
    if (!behind_) return true;
    Behind& behind = *behind_;
    const char* step;
    int error;
    {
        std::unique_lock<std::mutex> lock(behind.mutex);
        behind.changed.wait(lock, [&] { return !behind.pending; });
        step = behind.failed;
        error = behind.error;
        behind.failed = nullptr;
    }
    if (step == nullptr) return true;
    errno = error;
    return Failed(step);
}

void FileStream::StopBehind() {
    if (!behind_) return;
    Drain();
    if (behind_->thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(behind_->mutex);
            behind_->quit = true;
        }
        behind_->changed.notify_one();
        behind_->thread.join();
    }
    behind_.reset();
}

int32_t FileStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || fd_ < 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    auto wanted = static_cast<std::size_t>(count);
    std::size_t done = 0;
    if (write_) {
        // The module never reads a stream it writes; serve it unbuffered all the same.
        if (!Flush() || !SeekTo(position_)) return 0;
    } else if (position_ >= bufferStart_ && position_ < bufferStart_ + int64_t(filled_)) {
        auto offset = static_cast<std::size_t>(position_ - bufferStart_);
        done = std::min(wanted, filled_ - offset);
        std::memcpy(out, buffer_.get() + offset, done);
        position_ += static_cast<int64_t>(done);
        if (done == wanted) return count;
    }
    if (!SeekTo(position_)) return static_cast<int32_t>(done);
    if (write_ || wanted - done >= kDirectRead) {
        long long got = sys::ReadFully(fd_, out + done, wanted - done);
        if (got < 0) {
            Failed("read");
            got = 0;
        }
        osPosition_ += got;
        position_ += got;
        bufferStart_ = position_;
        filled_ = 0;
        return static_cast<int32_t>(done + static_cast<std::size_t>(got));
    }
    long long got = sys::ReadFully(fd_, buffer_.get(), kBufferSize);
    if (got < 0) {
        Failed("read");
        got = 0;
    }
    osPosition_ += got;
    bufferStart_ = position_;
    filled_ = static_cast<std::size_t>(got);
    std::size_t more = std::min(wanted - done, filled_);
    std::memcpy(out + done, buffer_.get(), more);
    position_ += static_cast<int64_t>(more);
    return static_cast<int32_t>(done + more);
}

int32_t FileStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || fd_ < 0 || !write_ || failed_) return 0;
    auto size = static_cast<std::size_t>(count);
    if (size >= kBufferSize) {
        // Straight from the caller's memory, in line, after what is buffered.
        if (!Flush()) return 0;
        if (const char* step = WriteAt(position_, static_cast<const uint8_t*>(buffer), size)) {
            Failed(step);
            return 0;
        }
        position_ += count;
        bufferStart_ = position_;
        return count;
    }
    if (size > kBufferSize - filled_ && !FlushBehind()) return 0;
    std::memcpy(buffer_.get() + filled_, buffer, size);
    filled_ += size;
    position_ += count;
    return count;
}

uint8_t FileStream::Seek(int32_t position, int32_t /*arg2*/, int32_t /*arg3*/) {
    if (position < 0 || fd_ < 0) return 0;
    if (position == position_) return 1;
    if (!write_ && position >= bufferStart_ && position <= bufferStart_ + int64_t(filled_)) {
        position_ = position;
        return 1;
    }
    // Elsewhere: the descriptor moves now, so that a stream that cannot seek says so here.
    if (!Flush() || !SeekTo(position)) return 0;
    position_ = position;
    bufferStart_ = position;
    filled_ = 0;
    return 1;
}

bool FileStream::Close() {
    if (fd_ < 0) return !failed_;
    bool ok = Flush();
    StopBehind();
#if defined(__linux__)
    // Space reserved past the end is freed by a change of size, on every file system.
    if (ok && reserved_ > end_ &&
        (::ftruncate(fd_, end_ + 1) != 0 || ::ftruncate(fd_, end_) != 0)) {
        ok = Failed("truncate");
    }
#endif
    if (sys::Close(fd_) != 0) ok = Failed("close");
    fd_ = -1;
    return ok && !failed_;
}

}  // namespace tavrin::tools
