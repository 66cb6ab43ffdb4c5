// Safe inputs and outputs of the host program.
#include "tools/files/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/files/input_bound.h"
#include "tools/files/sys_io.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace tavrin::tools {
namespace {

#if defined(_WIN32)
using Stat = struct _stat64;
constexpr int kNoFollow = 0;  // Windows files here are never symlinks
constexpr int kNonBlocking = 0;
int SysOpen(const char* path, int flags, int mode) {
    return _open(path, flags | _O_BINARY, mode);
}
int SysStat(const char* path, Stat* st) {
    return _stat64(path, st);
}
int SysFstat(int fd, Stat* st) {
    return _fstat64(fd, st);
}
bool IsCharDevice(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFCHR;
}
bool IsFifo(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFIFO;
}
bool IsDirectory(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
bool IsRegular(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
constexpr int kNewFileMode = _S_IREAD | _S_IWRITE;
int SysDup(int fd) {
    return _dup(fd);
}
int SysUnlink(const char* path) {
    return _unlink(path);
}
int Pid() {
    return _getpid();
}
#else
using Stat = struct stat;
constexpr int kNoFollow = O_NOFOLLOW;
constexpr int kNonBlocking = O_NONBLOCK;
int SysOpen(const char* path, int flags, int mode) {
    return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
}
int SysStat(const char* path, Stat* st) {
    return ::stat(path, st);
}
int SysFstat(int fd, Stat* st) {
    return ::fstat(fd, st);
}
bool IsCharDevice(const Stat& st) {
    return S_ISCHR(st.st_mode);
}
bool IsFifo(const Stat& st) {
    return S_ISFIFO(st.st_mode);
}
bool IsDirectory(const Stat& st) {
    return S_ISDIR(st.st_mode);
}
bool IsRegular(const Stat& st) {
    return S_ISREG(st.st_mode);
}
constexpr int kNewFileMode = 0666;  // less the umask, as any new file
int SysDup(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
int SysUnlink(const char* path) {
    return ::unlink(path);
}
int Pid() {
    static const int pid = static_cast<int>(::getpid());  // the program never forks
    return pid;
}
#endif

std::string Reason() {
    return std::strerror(errno);
}

// ----- temporaries removed on signals ------------------------------------------------------------

// Every temporary file is made, renamed and removed with this held, and the sweep that a signal
// starts takes it and never lets go: it finds each temporary that exists and no other thread
// makes one after it.
std::mutex g_temporariesLock;

struct Temporary {
    std::string path;  // "" when the slot is free
    bool folder;       // a folder of the program's own: everything in it goes too
};
std::vector<Temporary>& Temporaries() {
    static auto* list = new std::vector<Temporary>();  // never destroyed: a sweep may run at exit
    return *list;
}

// With g_temporariesLock held.
int Remember(const std::string& path, bool folder = false) {
    std::vector<Temporary>& list = Temporaries();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].path.empty()) {
            list[i] = {path, folder};
            return static_cast<int>(i);
        }
    }
    list.push_back({path, folder});
    return static_cast<int>(list.size() - 1);
}

void Forget(int slot) {
    if (slot >= 0) Temporaries()[static_cast<std::size_t>(slot)].path.clear();
}

void RemoveFolder(const std::string& path) {
#if !defined(_WIN32)
    // Whatever a library wrote beside the file it was given (a settings file's own temporary)
    // goes with the folder; a few rounds for one that a thread still makes in it meanwhile.
    for (int round = 0; round < 3; ++round) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") ::unlink((path + "/" + name).c_str());
            }
            ::closedir(dir);
        }
        if (::rmdir(path.c_str()) == 0 || errno != ENOTEMPTY) return;
    }
#else
    RemoveDirectoryA(path.c_str());
#endif
}

// With g_temporariesLock held, for good.
void Sweep() {
    for (Temporary& temporary : Temporaries()) {
        if (temporary.path.empty()) continue;
        if (temporary.folder) {
            RemoveFolder(temporary.path);
        } else {
            SysUnlink(temporary.path.c_str());
        }
        temporary.path.clear();
    }
}

#if defined(_WIN32)
// The C runtime calls this on a thread of its own for a console's Ctrl-C or Ctrl-Break.
extern "C" void OnSignal(int signal) {
    g_temporariesLock.lock();
    Sweep();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#else
sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The one thread that takes the signals: once the temporaries are gone, the signal is raised
// again with its default action, so that the program ends with the signal's own status.
void TakeSignals() {
    const sigset_t set = EndingSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    g_temporariesLock.lock();
    Sweep();
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    ::_exit(128 + signal);  // not reached
}
#endif

// ----- unnamed temporaries -----------------------------------------------------------------------

// A temporary file with no name left on disk (or one the system deletes at close), for data that
// must be read again or seeked in.
int UnnamedTemporary(std::string* error) {
#if defined(_WIN32)
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "tav", 0, name) == 0) {
        *error = "cannot make a temporary file";
        return -1;
    }
    int fd = _open(name, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED);
    if (fd < 0) {
        *error = Reason();
        DeleteFileA(name);
    }
    return fd;
#else
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
#if defined(O_TMPFILE)
    int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = std::string(folder) + "/tavrin-XXXXXX";
    fd = mkstemp(name.data());
    if (fd < 0) {
        *error = Reason();
        return -1;
    }
    SysUnlink(name.c_str());
    return fd;
#endif
}

}  // namespace

bool CopyAll(int from, int to, std::string* error) {
    static constexpr std::size_t kChunk = 1 << 16;
    char buffer[kChunk];
    for (;;) {
        auto got = sys::Read(from, buffer, kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return *error = Reason(), false;
        if (got == 0) return true;
        if (!sys::WriteFully(to, buffer, static_cast<std::size_t>(got))) {
            return *error = Reason(), false;
        }
    }
}

namespace {

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

#if !defined(_WIN32)
// The file a symlink finally names, however many links lead there; "" with the reason on a loop.
std::string FinalTarget(std::string path, std::string* error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return *error = Reason(), std::string();
        link.resize(static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : FolderOf(path) + link;
    }
    errno = ELOOP;
    *error = Reason();
    return std::string();
}
#endif

}  // namespace

void RemoveTemporariesOnSignals() {
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    // Blocked here, before any other thread exists, so blocked in every thread made after.
    const sigset_t set = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(TakeSignals).detach();
#endif
}

namespace {

// Copies at most `limit` bytes from `from` to `to`; the count copied, or -1 with the reason.
int64_t CopyUpTo(int from, int to, uint64_t limit, std::string* error) {
    static constexpr std::size_t kChunk = 1 << 16;
    char buffer[kChunk];
    uint64_t done = 0;
    while (done < limit) {
        auto got = sys::Read(from, buffer,
                             static_cast<std::size_t>(std::min<uint64_t>(kChunk, limit - done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return *error = Reason(), -1;
        if (got == 0) break;
        if (!sys::WriteFully(to, buffer, static_cast<std::size_t>(got))) {
            return *error = Reason(), -1;
        }
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

// Standard input in an unnamed temporary file, as far as its header allows.
int SpoolStandardInput(uint64_t maxPixels, bool whole, std::string* error) {
    uint8_t head[kBoundHeadBytes];
    const long long got = sys::ReadFully(0, head, sizeof head);
    if (got < 0) return *error = Reason(), -1;
    const auto size = static_cast<std::size_t>(got);
    InputBoundAnswer answer;
    // A head of no known format is kept as it is, for the reader to refuse with its own words;
    // so is the header of a picture over the limit, which the reader refuses with the limit's.
    const bool known = InputBound(head, size, maxPixels, &answer);
    const uint64_t bound = known ? answer.bytes : size;
    int spool = UnnamedTemporary(error);
    if (spool < 0) return -1;
    auto failed = [&](const std::string& reason) {
        *error = reason;
        sys::Close(spool);
        return -1;
    };
    const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(size, bound));
    if (!sys::WriteFully(spool, head, kept)) return failed(Reason());
    bool more = size > kept;
    if (!more && size == sizeof head && known && !answer.overLimit) {
        const int64_t copied = CopyUpTo(0, spool, bound - size, error);
        if (copied < 0) return failed(*error);
        uint8_t probe;
        more = static_cast<uint64_t>(copied) == bound - size && sys::ReadFully(0, &probe, 1) == 1;
    }
    if (more && whole && !answer.overLimit) {
        return failed("standard input goes on past the " + std::to_string(bound) +
                      " bytes that its header allows");
    }
    if (sys::Seek(spool, 0, SEEK_SET) != 0) return failed(Reason());
    return spool;
}

}  // namespace

int OpenInput(const std::string& path, bool seekable, std::string* error, uint64_t maxPixels,
              bool whole) {
    Stat st;
    if (path == "-") {
#if defined(_WIN32)
        _setmode(0, _O_BINARY);
#endif
        if (SysFstat(0, &st) != 0) return *error = Reason(), -1;
        if (IsRegular(st) || !seekable) return SysDup(0);
        return SpoolStandardInput(maxPixels, whole, error);
    }
#if defined(_WIN32)
    // Windows does not open a folder as a file; ask first so that the reason is the right one.
    if (SysStat(path.c_str(), &st) == 0 && IsDirectory(st)) {
        errno = EISDIR;
        return *error = Reason(), -1;
    }
#endif
    int fd = SysOpen(path.c_str(), O_RDONLY | kNonBlocking, 0);
    if (fd < 0) return *error = Reason(), -1;
    if (SysFstat(fd, &st) != 0 || !IsRegular(st)) {
        if (IsDirectory(st)) errno = EISDIR;
        *error = IsDirectory(st) ? Reason() : std::string("not a regular file");
        sys::Close(fd);
        return -1;
    }
#if !defined(_WIN32)
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    return fd;
}

NamedTemporary::~NamedTemporary() {
    if (path_.empty()) return;
    std::lock_guard<std::mutex> hold(g_temporariesLock);
#if defined(_WIN32)
    SysUnlink(path_.c_str());
#else
    RemoveFolder(FolderOf(path_));
#endif
    Forget(slot_);
}

bool NamedTemporary::Make(std::string* error) {
    std::lock_guard<std::mutex> hold(g_temporariesLock);
#if defined(_WIN32)
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "tav", 0, name) == 0) {
        return *error = "cannot make a temporary file", false;
    }
    path_ = name;
    slot_ = Remember(path_);
#else
    // In a folder of its own, so that what a library writes beside it goes with it.
    const char* top = std::getenv("TMPDIR");
    if (top == nullptr || *top == '\0') top = "/tmp";
    std::string folder = std::string(top) + "/tavrin-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return *error = Reason(), false;
    slot_ = Remember(folder, true);
    std::string name = folder + "/file";
    int fd = SysOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kNoFollow, 0600);
    if (fd < 0) {
        *error = Reason();
        RemoveFolder(folder);
        Forget(slot_);
        slot_ = -1;
        return false;
    }
    sys::Close(fd);
    path_ = name;
#endif
    return true;
}

bool CloseFile(int fd, std::string* error) {
    if (sys::Close(fd) == 0) return true;
    *error = Reason();
    return false;
}

bool IsReadOnly(const std::string& path) {
    Stat st;
    if (SysStat(path.c_str(), &st) != 0) return false;
#if defined(_WIN32)
    return (st.st_mode & _S_IWRITE) == 0;
#else
    return (st.st_mode & 0222) == 0;
#endif
}

int64_t FileSizeOf(int fd) {
    Stat st;
    return SysFstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

Spool::~Spool() {
    if (fd_ >= 0) sys::Close(fd_);
}

bool Spool::Open(std::string* error) {
    fd_ = UnnamedTemporary(error);
    pending_.reserve(std::size_t{1} << 20);
    return fd_ >= 0;
}

bool Spool::Flush(std::string* error) {
    if (!sys::WriteFully(fd_, pending_.data(), pending_.size())) return *error = Reason(), false;
    pending_.clear();
    return true;
}

bool Spool::Append(const uint8_t* data, std::size_t size, std::string* error) {
    if (pending_.size() + size > pending_.capacity() && !Flush(error)) return false;
    if (size > pending_.capacity()) {
        pending_.assign(data, data + size);
        return Flush(error);
    }
    pending_.insert(pending_.end(), data, data + size);
    return true;
}

bool Spool::ReadAt(uint64_t offset, uint8_t* data, std::size_t size, std::string* error) {
    if (!pending_.empty() && !Flush(error)) return false;
    if (sys::Seek(fd_, static_cast<int64_t>(offset)) < 0) return *error = Reason(), false;
    long long got = sys::ReadFully(fd_, data, size);
    if (got < 0) return *error = Reason(), false;
    if (static_cast<std::size_t>(got) < size)
        return *error = "the temporary file ended early", false;
    return true;
}

std::FILE* StreamOf(int fd, bool writing, std::string* error) {
#if defined(_WIN32)
    std::FILE* file = _fdopen(fd, writing ? "wb" : "rb");
#else
    std::FILE* file = ::fdopen(fd, writing ? "wb" : "rb");
#endif
    if (file == nullptr) {
        *error = Reason();
        sys::Close(fd);
    }
    return file;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (fd_ >= 0) sys::Close(fd_);
    if (sink_ >= 0) sys::Close(sink_);
    fd_ = sink_ = -1;
    if (!temporary_.empty()) {
        std::lock_guard<std::mutex> hold(g_temporariesLock);
        SysUnlink(temporary_.c_str());
        Forget(slot_);
        slot_ = -1;
        temporary_.clear();
    }
}

namespace {

// Whether this user may write the file at `path` (by the effective user, as open would judge).
bool MayWrite(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return true;
#else
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
#endif
}

}  // namespace

bool OutputFile::Check(std::string* error) {
    if (path_ == "-") {
        kind_ = Kind::Stdout;
        return true;
    }
#if defined(_WIN32)
    target_ = path_;
#else
    target_ = FinalTarget(path_, error);
    if (target_.empty()) return false;
#endif
    Stat st;
    if (SysStat(target_.c_str(), &st) != 0) {
        if (errno != ENOENT) return *error = Reason(), false;
        kind_ = Kind::Replace;  // a new file; a missing folder shows when it is made
        return true;
    }
    if (IsRegular(st)) {
        // As cp refuses and as a settings file is kept: a file without write permission (one
        // without any write bit even for root, as Windows' read-only attribute) is not replaced.
        if (IsReadOnly(target_) || !MayWrite(target_))
            return *error = "read-only; not replaced", false;
        kind_ = Kind::Replace;
        mode_ = static_cast<int>(st.st_mode & 07777);
        owner_ = static_cast<long long>(st.st_uid);
        group_ = static_cast<long long>(st.st_gid);
    } else if (IsCharDevice(st) || IsFifo(st)) {
        kind_ = Kind::Through;
    } else if (IsDirectory(st)) {
        errno = EISDIR;
        return *error = Reason(), false;
    } else {
        return *error = "not a regular file, a character device or a FIFO", false;
    }
    return true;
}

namespace {

// The longest name of one folder entry that the system takes in `folder`.
std::size_t NameLimit(const std::string& folder) {
#if defined(_WIN32)
    (void)folder;
    return 255;
#else
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
#endif
}

// The temporary's name for the file `base` in `folder`: ".BASE.PID-N.tavrin", with BASE cut
// so that the name takes at most `room` bytes (and on Windows the whole path at most MAX_PATH
// - 1). The cut never falls inside a character; the number keeps the name unique.
std::string TemporaryName(const std::string& folder, const std::string& base, unsigned number,
                          std::size_t room) {
    // Appended piece by piece: GCC 12 at -O3 sees a bogus overlap in the operator+ chain
    // (-Werror=restrict).
    std::string tail = ".";
    tail.append(std::to_string(Pid())).append("-").append(std::to_string(number)).append(".tavrin");
#if defined(_WIN32)
    room = std::min(room, NameLimit(folder));
    if (folder.size() + 1 + tail.size() < MAX_PATH - 1) {
        room = std::min(room, static_cast<std::size_t>(MAX_PATH - 1) - folder.size());
    }
#endif
    std::size_t keep = base.size();
    if (1 + keep + tail.size() > room) {
        keep = room > 1 + tail.size() ? room - 1 - tail.size() : 0;
#if defined(_WIN32)
        // A byte of 0x80 or more may lead a double-byte character of the code page.
        while (keep > 0 && static_cast<unsigned char>(base[keep - 1]) >= 0x80)
            --keep;
#else
        // Never before a UTF-8 continuation byte.
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
            --keep;
#endif
    }
    return folder + "." + base.substr(0, keep) + tail;
}

// Makes sure that what was written reaches the disk: of a file before its name replaces an old
// one, of a folder once a name in it changed.
bool SyncFile(int fd) {
#if defined(_WIN32)
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

#if !defined(_WIN32)
bool SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder (EINVAL); the rename is then as safe as they make it.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}
#endif

}  // namespace

int OutputFile::Open(bool seekable, std::string* error) {
    if (kind_ == Kind::Unchecked && !Check(error)) return -1;
    if (kind_ == Kind::Replace) {
        // A unique name beside the target: never one that another user could have planted.
        const std::string folder = FolderOf(target_);
        const std::string base = target_.substr(folder.size());
        static std::atomic<unsigned> counter{0};
        std::lock_guard<std::mutex> hold(g_temporariesLock);
        // The system's limit is asked only when a name is too long for it.
        std::size_t room = static_cast<std::size_t>(-1);
        for (int attempt = 0; fd_ < 0; ++attempt) {
            std::string name = TemporaryName(folder, base, counter++, room);
            fd_ = SysOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kNoFollow, kNewFileMode);
            if (fd_ >= 0) {
                temporary_ = name;
                slot_ = Remember(temporary_);
            } else if (errno == ENAMETOOLONG && room == static_cast<std::size_t>(-1)) {
                room = NameLimit(folder);
            } else if (errno != EEXIST || attempt > 100) {
                return *error = Reason(), -1;
            }
        }
#if !defined(_WIN32)
        if (mode_ >= 0) {
            // Only root may give a file away; anyone else makes it their own, as any editor does.
            if (::fchown(fd_, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) != 0) {
                errno = 0;
            }
            ::fchmod(fd_, static_cast<mode_t>(mode_));
        }
#endif
        return SysDup(fd_);
    }
    int direct = kind_ == Kind::Stdout ? SysDup(1) : SysOpen(target_.c_str(), O_WRONLY, 0);
    if (direct < 0) return *error = Reason(), -1;
#if defined(_WIN32)
    if (kind_ == Kind::Stdout) _setmode(direct, _O_BINARY);
#endif
    Stat st;
    if (!seekable || (SysFstat(direct, &st) == 0 && IsRegular(st) && kind_ == Kind::Stdout &&
                      sys::Seek(direct, 0, SEEK_CUR) == 0)) {
        fd_ = direct;
        return SysDup(fd_);
    }
    // The writer seeks, which a pipe or a device cannot: it writes a spool, copied at Commit.
    sink_ = direct;
    fd_ = UnnamedTemporary(error);
    if (fd_ < 0) return -1;
    return SysDup(fd_);
}

bool OutputFile::Commit(std::string* error) {
    bool ok = true;
    if (sink_ >= 0) {
        ok = sys::Seek(fd_, 0, SEEK_SET) == 0 && CopyAll(fd_, sink_, error);
        if (sys::Close(sink_) != 0 && ok) ok = (*error = Reason(), false);
        sink_ = -1;
    }
    // A file that replaces another reaches the disk before its name does, so that a crash
    // leaves the old file or the new one whole; a new name loses nothing, so it is not synced.
    const bool replacing = !temporary_.empty() && mode_ >= 0;
    if (replacing && ok && !SyncFile(fd_)) ok = (*error = Reason(), false);
    if (fd_ >= 0 && sys::Close(fd_) != 0 && ok) ok = (*error = Reason(), false);
    fd_ = -1;
    if (!ok || temporary_.empty()) {
        Discard();
        return ok;
    }
    {
        std::lock_guard<std::mutex> hold(g_temporariesLock);
#if defined(_WIN32)
        ok = MoveFileExA(temporary_.c_str(), target_.c_str(),
                         MOVEFILE_REPLACE_EXISTING | (replacing ? MOVEFILE_WRITE_THROUGH : 0)) != 0;
        if (!ok) {
            *error =
                "cannot replace the file (Windows error " + std::to_string(GetLastError()) + ")";
        }
#else
        ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
        if (!ok) *error = Reason();
#endif
        if (ok) {
            Forget(slot_);
            slot_ = -1;
            temporary_.clear();
        }
    }
#if !defined(_WIN32)
    if (ok && replacing && !SyncFolder(FolderOf(target_))) {
        *error = Reason();
        return false;
    }
#endif
    Discard();
    return ok;
}

}  // namespace tavrin::tools
