// Private-profile (INI) files on POSIX, read and written by the rules of
// GetPrivateProfileStringA and WritePrivateProfileStringA.
//
// Reading: "[section]" lines open sections, "key=value" lines inside them are entries; section
// and key names match without regard to ASCII case, blanks around names and values are dropped,
// and a value in matching quotes loses them. Lines starting with ";" and other lines without "="
// are not entries. Writing changes one line, or inserts one or two, and keeps every other byte of
// the file; it goes through a temporary file and a rename, so the file is always whole.
//
// Files are read as a stream of lines in a fixed amount of memory, whatever their size or kind:
// only a regular file is a settings file (a device or a FIFO reads as a missing file and cannot
// be written), a line longer than kMaxLineBytes is no entry and is copied through untouched, and
// a file without any write bit is read-only, as a file with Windows' read-only attribute is, also
// for root.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tavrin::platform {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultLineEnd = "\r\n";
constexpr int kTempNameAttempts = 100;
// Far above any line that a settings file needs; a longer one is not held in memory.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Symbolic links followed to the settings file's final target, as the system's own limit.
constexpr int kMaxLinkHops = 40;

std::string_view TrimLeft(std::string_view text) {
    std::size_t start = text.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    std::size_t end = text.find_last_not_of(kBlanks);
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    }
    return true;
}

// One line of the file: its text without the line ending (empty for an overlong line) and where
// it lies in the file.
struct Line {
    std::string_view text;
    std::string_view ending;  // "\n", "\r\n", or for the last line "" or "\r"
    bool overlong = false;
    uint64_t start = 0;    // offset of its first byte
    uint64_t textEnd = 0;  // offset of its ending
    uint64_t end = 0;      // offset after its ending
};

// Reads a file line by line through a buffer of fixed size. A line longer than kMaxLineBytes is
// delivered as overlong, without its text.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd), buffer_(new char[kMaxLineBytes + kChunkBytes]) {}
    ~LineReader() { delete[] buffer_; }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; false at the end of the file or after a read error (then failed()).
    bool Next(Line* line) {
        std::size_t scanned = 0;
        for (;;) {
            const char* from = buffer_ + begin_ + scanned;
            const void* newline = std::memchr(from, '\n', end_ - begin_ - scanned);
            if (newline != nullptr) {
                auto at = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_);
                bool overlong = at - begin_ > kMaxLineBytes;
                Deliver(line, at - begin_, true);
                if (overlong) {
                    line->text = std::string_view();
                    line->overlong = true;
                }
                return true;
            }
            scanned = end_ - begin_;
            if (scanned > kMaxLineBytes) return SkipOverlong(line);
            if (eof_) {
                if (scanned == 0) return false;
                Deliver(line, scanned, false);
                return true;
            }
            if (!Fill()) return false;
        }
    }

    bool failed() const { return failed_; }

  private:
    // The line of `length` bytes at begin_, followed by a "\n" when `newline`.
    void Deliver(Line* line, std::size_t length, bool newline) {
        std::size_t textLength = length;
        if (length > 0 && buffer_[begin_ + length - 1] == '\r') --textLength;
        *line = Line{};
        line->text = std::string_view(buffer_ + begin_, textLength);
        line->ending =
            newline ? (textLength < length ? "\r\n" : "\n") : (textLength < length ? "\r" : "");
        line->start = base_ + begin_;
        line->textEnd = line->start + textLength;
        line->end = line->start + length + (newline ? 1 : 0);
        begin_ += length + (newline ? 1 : 0);
    }

    // Drops the bytes of a line too long to hold, up to and including its line ending.
    bool SkipOverlong(Line* line) {
        *line = Line{};
        line->overlong = true;
        line->start = base_ + begin_;
        char last = buffer_[end_ - 1];
        begin_ = end_;
        for (;;) {
            if (begin_ == end_) {
                if (eof_) {
                    line->ending = last == '\r' ? "\r" : "";
                    line->end = base_ + end_;
                    line->textEnd = line->end - line->ending.size();
                    return true;
                }
                if (!Fill()) return false;
                continue;
            }
            const void* newline = std::memchr(buffer_ + begin_, '\n', end_ - begin_);
            if (newline == nullptr) {
                last = buffer_[end_ - 1];
                begin_ = end_;
                continue;
            }
            auto at = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_);
            if (at > begin_) last = buffer_[at - 1];
            line->ending = last == '\r' ? "\r\n" : "\n";
            line->end = base_ + at + 1;
            line->textEnd = line->end - line->ending.size();
            begin_ = at + 1;
            return true;
        }
    }

    // Moves the unread bytes to the front and reads more behind them.
    bool Fill() {
        if (begin_ > 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            base_ += begin_;
            end_ -= begin_;
            begin_ = 0;
        }
        std::size_t room = kMaxLineBytes + kChunkBytes - end_;
        for (;;) {
            ssize_t got = ::read(fd_, buffer_ + end_, room < kChunkBytes ? room : kChunkBytes);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failed_ = true;
                return false;
            }
            if (got == 0) eof_ = true;
            end_ += static_cast<std::size_t>(got);
            return true;
        }
    }

    int fd_;
    char* buffer_;
    std::size_t begin_ = 0;  // the unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    uint64_t base_ = 0;  // file offset of buffer_[0]
    bool eof_ = false;
    bool failed_ = false;
};

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // entry value, trimmed
};

ParsedLine ParseLine(std::string_view text) {
    ParsedLine parsed;
    // A byte-order mark in front of the first line is not part of it.
    if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
    text = TrimLeft(text);
    if (text.empty() || text[0] == ';') return parsed;
    if (text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return parsed;
        parsed.kind = LineKind::Section;
        parsed.name = Trim(text.substr(1, close - 1));
        return parsed;
    }
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.name = Trim(text.substr(0, equals));
    if (parsed.name.empty()) return parsed;
    parsed.kind = LineKind::Entry;
    parsed.value = Trim(text.substr(equals + 1));
    return parsed;
}

// Where the key stands in the file: its line, or where a new line for it goes, and what a new
// section at the end needs to know. Found in one pass that stops at the key; the lines' texts
// are gone with the pass.
struct KeyPlace {
    bool failed = false;              // the file could not be read to the end
    bool found = false;               // the key's first line in a matching section
    Line entryLine;                   // its place, when found
    bool entryByteOrderMark = false;  // it is the first line and begins with the mark
    std::string entryName;            // its key as the file spells it
    std::string entryValue;           // its value, trimmed
    bool haveSection = false;         // a matching section exists
    Line lastInSection;               // last non-blank line of the first matching section
    std::string_view eol;             // the file's first line ending, if any
    bool haveLines = false;           // the file has at least one line
    Line lastLine;                    // its last line
    bool lastLineBlank = false;
};

KeyPlace FindKey(int fd, std::string_view section, std::string_view key) {
    KeyPlace place;
    LineReader reader(fd);
    bool inSection = false;
    bool inFirstSection = false;
    Line line;
    while (reader.Next(&line)) {
        place.haveLines = true;
        place.lastLine = line;
        place.lastLineBlank = !line.overlong && Trim(line.text).empty();
        if (place.eol.empty()) place.eol = line.ending;
        if (line.overlong) {
            if (inFirstSection) place.lastInSection = line;
            continue;
        }
        ParsedLine parsed = ParseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            inSection = SameName(parsed.name, section);
            inFirstSection = inSection && !place.haveSection;
            if (inFirstSection) {
                place.haveSection = true;
                place.lastInSection = line;
            }
            continue;
        }
        if (inFirstSection && !place.lastLineBlank) place.lastInSection = line;
        if (inSection && parsed.kind == LineKind::Entry && SameName(parsed.name, key)) {
            place.found = true;
            place.entryLine = line;
            place.entryByteOrderMark = line.start == 0 && line.text.substr(0, 3) == kByteOrderMark;
            place.entryName = parsed.name;
            place.entryValue = parsed.value;
            return place;
        }
    }
    place.failed = reader.failed();
    return place;
}

// Opens an existing file for reading without ever blocking (a FIFO would wait for a writer).
// -1 with errno ENOENT when there is none; -1 with errno EINVAL for a file that is not regular.
int OpenRegularFile(const char* path, struct stat* info, int extraFlags = 0) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
    if (fd < 0) return -1;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Writes through a buffer of fixed size; remembers the first failure.
class FileWriter {
  public:
    explicit FileWriter(int fd) : fd_(fd), buffer_(new char[kChunkBytes]) {}
    ~FileWriter() { delete[] buffer_; }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void Append(std::string_view data) {
        while (!data.empty() && ok_) {
            std::size_t room = kChunkBytes - used_;
            std::size_t take = data.size() < room ? data.size() : room;
            std::memcpy(buffer_ + used_, data.data(), take);
            used_ += take;
            data.remove_prefix(take);
            if (used_ == kChunkBytes) Flush();
        }
    }

    // Copies `count` bytes of `in` from its current position; fewer at its end is a failure.
    void Copy(int in, uint64_t count) {
        while (count > 0 && ok_) {
            if (used_ == kChunkBytes) Flush();
            std::size_t room = kChunkBytes - used_;
            std::size_t want = count < room ? static_cast<std::size_t>(count) : room;
            ssize_t got = ::read(in, buffer_ + used_, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok_ = false;
                return;
            }
            used_ += static_cast<std::size_t>(got);
            count -= static_cast<uint64_t>(got);
        }
    }

    // Moves `in` on by `count` bytes without copying them.
    void SkipInput(int in, uint64_t count) {
        if (ok_ && ::lseek(in, static_cast<off_t>(count), SEEK_CUR) < 0) ok_ = false;
    }

    // Copies what is left of `in`.
    void CopyRest(int in) {
        while (ok_) {
            if (used_ == kChunkBytes) Flush();
            ssize_t got = ::read(in, buffer_ + used_, kChunkBytes - used_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ok_ = false;
            if (got <= 0) return;
            used_ += static_cast<std::size_t>(got);
        }
    }

    bool Flush() {
        std::size_t done = 0;
        while (done < used_ && ok_) {
            ssize_t written = ::write(fd_, buffer_ + done, used_ - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) ok_ = false;
            if (written > 0) done += static_cast<std::size_t>(written);
        }
        used_ = 0;
        return ok_;
    }

  private:
    int fd_;
    char* buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// The file with `place`'s change: the existing file `in` (or none, -1) copied to `writer` with
// the entry's line rewritten, or key=value inserted after its section's last line, or a new
// section appended.
void WriteChanged(int in, const KeyPlace& place, std::string_view section, std::string_view key,
                  std::string_view value, FileWriter& writer) {
    std::string_view eol = place.eol.empty() ? kDefaultLineEnd : place.eol;
    auto appendEntry = [&](std::string_view name, std::string_view ending) {
        writer.Append(name);
        writer.Append("=");
        writer.Append(value);
        writer.Append(ending);
    };
    if (place.found) {
        // The key keeps the spelling the file gave it; the line is rewritten whole.
        const Line& line = place.entryLine;
        writer.Copy(in, line.start);
        if (place.entryByteOrderMark) writer.Append(kByteOrderMark);
        appendEntry(place.entryName, "");
        writer.SkipInput(in, line.textEnd - line.start);
        writer.CopyRest(in);
        return;
    }
    if (place.haveSection) {
        const Line& line = place.lastInSection;
        writer.Copy(in, line.end);
        if (line.ending.empty()) writer.Append(eol);
        appendEntry(key, eol);
        writer.CopyRest(in);
        return;
    }
    if (in >= 0) writer.CopyRest(in);
    if (place.haveLines) {
        if (place.lastLine.ending.empty()) writer.Append(eol);
        if (!place.lastLineBlank) writer.Append(eol);
    }
    writer.Append("[");
    writer.Append(section);
    writer.Append("]");
    writer.Append(eol);
    appendEntry(key, eol);
}

// The final target of `path` through any symbolic links, which may not exist yet; false for a
// loop or an unreadable link.
bool ResolveLinks(const std::string& path, std::string* target) {
    *target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (::lstat(target->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
        ssize_t length = ::readlink(target->c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return false;
        link.resize(static_cast<std::size_t>(length));
        if (link[0] != '/') {
            std::size_t slash = target->find_last_of('/');
            link =
                (slash == std::string::npos ? std::string() : target->substr(0, slash + 1)) + link;
        }
        *target = link;
    }
    return false;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

// SIGINT, SIGTERM and SIGHUP wait while this thread replaces the file, so that they find either
// the old file or the new one and never a temporary file left behind (in a program of one
// thread, such as tavrin setup, that is every such signal).
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        active_ = ::pthread_sigmask(SIG_BLOCK, &held, &saved_) == 0;
    }
    ~SignalsHeld() {
        if (active_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_;
    bool active_ = false;
};

// Replaces the settings file at `target` (no link) by its changed copy: a temporary file beside
// it, created afresh, gets the copy and the old file's mode, is synced and renamed over it.
bool ReplaceFile(const std::string& target, std::string_view section, std::string_view key,
                 std::string_view value) {
    struct stat original;
    int in = OpenRegularFile(target.c_str(), &original, O_NOFOLLOW);
    if (in < 0 && errno != ENOENT) return false;
    bool hadFile = in >= 0;
    if (hadFile && ((original.st_mode & 0222) == 0 ||
                    ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
        ::close(in);
        return false;
    }
    KeyPlace place;
    if (hadFile) {
        place = FindKey(in, section, key);
        if (place.failed || ::lseek(in, 0, SEEK_SET) != 0) {
            ::close(in);
            return false;
        }
    }

    SignalsHeld held;
    static std::atomic<unsigned> counter{0};  // hosts may write from several threads
    std::string temp;
    int out = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && out < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        if (hadFile) ::close(in);
        return false;
    }
    FileWriter writer(out);
    WriteChanged(hadFile ? in : -1, place, section, key, value, writer);
    bool ok = writer.Flush();
    if (hadFile) {
        // Owner and group as they were where we may set them (root, or the owner itself), then
        // the mode, which a change of owner may have cut.
        if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
            (void)::fchown(out, original.st_uid, original.st_gid);
        }
        ok = ok && ::fchmod(out, original.st_mode & 07777) == 0;
        ::close(in);
    }
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace

uint32_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                          uint32_t size, const char* path) {
    if (buffer == nullptr || size == 0) return 0;
    KeyPlace place;
    std::string_view value;
    if (section != nullptr && key != nullptr && path != nullptr) {
        struct stat info;
        int fd = OpenRegularFile(path, &info);
        if (fd >= 0) {
            place = FindKey(fd, section, key);
            ::close(fd);
        }
    }
    if (place.found) {
        value = place.entryValue;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
    } else {
        // As GetPrivateProfileString does, the default loses its trailing blanks.
        value = fallback != nullptr ? fallback : "";
        std::size_t end = value.find_last_not_of(kBlanks);
        value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
    }
    std::size_t count = value.size() < size - 1 ? value.size() : size - 1;
    if (count > 0) std::memcpy(buffer, value.data(), count);  // an empty view may have no data
    buffer[count] = '\0';
    return static_cast<uint32_t>(count);
}

// Deleting a key or a section (a null value or key) is not needed by the module and answers 0.
int WriteProfileString(const char* section, const char* key, const char* value, const char* path) {
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
        *path == '\0') {
        return 0;
    }
    // Write through a symbolic link to the file it names rather than replacing the link.
    std::string target;
    if (!ResolveLinks(path, &target)) return 0;
    return ReplaceFile(target, section, key, value) ? 1 : 0;
}

}  // namespace tavrin::platform
