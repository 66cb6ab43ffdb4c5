// The program's own files: inputs opened without blocking, outputs replaced atomically, and
// temporary files that neither a failure nor a signal leaves behind.
#ifndef TAVRIN_TOOLS_FILES_SAFE_FILES_H
#define TAVRIN_TOOLS_FILES_SAFE_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrin::tools {

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still open, then end the program
// with the signal's own status. Called once, before any file is made.
void RemoveTemporariesOnSignals();

// Opens `path` for reading: "-" is standard input, anything else must be a regular file, opened
// without blocking so that a FIFO or a device cannot hang the program. `seekable`: the reader
// seeks, so standard input that is not a regular file is copied to an unnamed temporary file
// first, but only as far as the picture's header allows (input_bound.h, rows within
// `maxPixels`, 0 for no limit): with `whole`, input that goes on past that fails; without it
// (a reader of headers) the rest is simply not read. Answers a descriptor of the caller's, or
// -1 with the reason alone in `error`.
int OpenInput(const std::string& path, bool seekable, std::string* error, uint64_t maxPixels = 0,
              bool whole = true);

// The size of the open file `fd`, or -1.
int64_t FileSizeOf(int fd);

// Rows kept on disk in an unnamed temporary file: appended in one order, read back in another.
class Spool {
  public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool Open(std::string* error);
    bool Append(const uint8_t* data, std::size_t size, std::string* error);
    // Reads `size` bytes at `offset` of what was appended; false with the reason.
    bool ReadAt(uint64_t offset, uint8_t* data, std::size_t size, std::string* error);

  private:
    bool Flush(std::string* error);
    int fd_ = -1;
    std::vector<uint8_t> pending_;
};

// A new empty file of a unique name in the system's temporary folder, for a library that wants a
// path; removed when the object goes, and on signals.
class NamedTemporary {
  public:
    NamedTemporary() = default;
    ~NamedTemporary();
    NamedTemporary(const NamedTemporary&) = delete;
    NamedTemporary& operator=(const NamedTemporary&) = delete;

    bool Make(std::string* error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int slot_ = -1;
};

// Copies everything from the descriptor `from` to `to`; false with the reason.
bool CopyAll(int from, int to, std::string* error);
// Closes a descriptor of OpenInput or OutputFile::Open; false with the reason.
bool CloseFile(int fd, std::string* error);
// Whether `path` is a file that exists without any write permission (read-only on Windows).
bool IsReadOnly(const std::string& path);

// A descriptor as a C stream; the stream owns it. Null with the reason on failure.
std::FILE* StreamOf(int fd, bool write, std::string* error);

// An output that appears only whole. Nothing is opened until Open:
// - a regular file, or the final target of a symlink, is written to a new temporary file beside
//   it (made with O_EXCL and O_NOFOLLOW under a unique name, with the old file's mode) and renamed
//   over it by Commit;
// - standard output ("-"), a character device or a FIFO is written through; for a writer that
//   seeks, through an unnamed temporary file that Commit copies out;
// - anything else is refused.
// Until Commit succeeds, every temporary file is removed when the object goes.
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks what the path names; false with the reason alone.
    bool Check(std::string* error);
    // A descriptor of the caller's to write through, which the caller closes before Commit; -1
    // with the reason alone. Check runs first if it has not.
    int Open(bool seekable, std::string* error);
    // Whether Open made a new file of the program's own (a temporary, renamed into place).
    bool IsNewFile() const { return !temporary_.empty(); }
    // Puts the written file in place; false with the reason alone.
    bool Commit(std::string* error);

  private:
    enum class Kind { Unchecked, Replace, Through, Stdout };
    void Discard();

    std::string path_;
    Kind kind_ = Kind::Unchecked;
    std::string target_;     // the file that Commit replaces
    std::string temporary_;  // its temporary, while it exists
    int slot_ = -1;          // the temporary's place in the signal handler's list
    int mode_ = -1;          // the replaced file's permission bits, or -1 for a new file
    long long owner_ = -1;   // and its owner and group, kept where the system allows
    long long group_ = -1;
    int fd_ = -1;    // the output's own descriptor (the temporary, device or spool)
    int sink_ = -1;  // where a spool is copied to at Commit
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FILES_SAFE_FILES_H
