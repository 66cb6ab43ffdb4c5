// A ConvStream over a file descriptor, as a host hands the module.
#ifndef TAVRIN_TOOLS_FILES_FILE_STREAM_H
#define TAVRIN_TOOLS_FILES_FILE_STREAM_H

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/conv.h"

namespace tavrin::tools {

// Reads and writes go through a buffer of the stream's own, sized for many bands, so that a
// pass costs a few large system calls; a seek to the current position costs nothing, and a
// seek inside the read-ahead only moves in it. Reads of a band or more bypass the buffer.
// Descriptors that cannot seek (pipes, terminals) work as long as the module reads or writes
// them in sequence: a seek elsewhere fails.
//
// Writing a large output with a second processor to spare, a full buffer goes to the system
// from a thread of the stream's own while the module fills a second one, so that the writes
// cost the module little more than its encoding. The stream's calls stay one thread's; whatever
// else touches the descriptor (a seek, a read, Close) first waits for the write behind, and its
// failure is told as a failure of the call that finds it, as with the writes that wait in the
// buffer.
class FileStream final : public ConvStream {
  public:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    // Reads from this size on (a band of rows) go straight into the caller's memory: a copy
    // through the buffer costs more than the system call it saves, and a band read from the end
    // of the file backwards would read the buffer's size for each.
    static constexpr std::size_t kDirectRead = std::size_t{16} << 10;
    // A buffer filled this far into the file or further goes to the writer thread; the first
    // ones are written in line, so that a small output (a batch's files) starts no thread...
    static constexpr int64_t kWriteBehindFrom = int64_t{3} << 20;
    // ...unless the output is known to be at least this large: then from the first buffer on.
    static constexpr uint64_t kLargeOutput = uint64_t{8} << 20;

    // Opens for reading, or for writing a new file (created or truncated); nullptr with
    // "cannot open PATH: reason" in `error`.
    static FileStream* Open(const std::string& path, bool write, std::string* error);
    // Takes over an open descriptor (a POSIX one, or a C runtime one on Windows); Close and the
    // destructor close it. `write`: the module writes through it.
    static FileStream* Adopt(int fd, bool write);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) override;

    // For a new file of the program's own: disk space is reserved ahead of the writes in
    // growing steps, and what the file did not use is given back at Close. File systems that
    // delay allocation (ext4) otherwise reserve space page by page as the writes come.
    void ReserveAhead() { reserve_ = true; }

    // About how many bytes will be written (0: not known). Space is then never reserved past
    // them: what is reserved past the end costs a truncation at Close to give back, about as
    // much as the reservation saves.
    void ExpectBytes(uint64_t bytes) {
        behindFrom_ = bytes >= kLargeOutput ? 0 : kWriteBehindFrom;
        reserveLimit_ = static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX));
    }

    // Writes what is buffered and closes; false when the data did not all land.
    bool Close();
    // The system's words for the first failure, or "".
    const std::string& error() const { return error_; }

  private:
    // The buffer handed to the writer thread, and what came of it.
    struct Behind {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread thread;
        bool pending = false;  // a buffer is being written
        bool quit = false;
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        int64_t start = 0;
        const char* failed = nullptr;  // the step that failed, with errno in `error`
        int error = 0;
    };

    FileStream(int fd, bool write);
    bool Flush();
    // Flush from a full buffer: the writer thread takes it, when there is one.
    bool FlushBehind();
    // Waits for the write behind; its failure becomes the stream's.
    bool Drain();
    void StopBehind();
    void WriteBehindLoop();
    // Writes `size` bytes at `start`; the step that failed, else null.
    const char* WriteAt(int64_t start, const uint8_t* data, std::size_t size);
    bool SeekTo(int64_t position);
    bool Failed(const char* what);
    void Reserve(int64_t end);

    int fd_;
    bool write_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::unique_ptr<uint8_t[]> spare_;  // the buffer the writer thread has, or had
    std::unique_ptr<Behind> behind_;    // made at the first full buffer
    bool inLine_ = false;  // one processor, or no thread could be had: writes stay in line
    int64_t behindFrom_ = kWriteBehindFrom;
    int64_t position_ = 0;     // where the module is
    int64_t bufferStart_ = 0;  // the file position of buffer_[0]
    std::size_t filled_ = 0;   // read: bytes of read-ahead; write: bytes not yet written
    int64_t osPosition_ = 0;   // the descriptor's own position
    bool failed_ = false;
    bool reserve_ = false;
    int64_t reserved_ = 0;      // the file's space reserved so far, from its start
    int64_t reserveLimit_ = 0;  // reserve no further than this, when not 0
    int64_t end_ = 0;           // the end of the bytes written
    std::string error_;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FILES_FILE_STREAM_H
