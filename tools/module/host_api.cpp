// libtavrin-host: the C interface of tavrin/host.h over the program's own passes and band loops
// (row_passes.h), safe files and file stream, so that a host in any language drives the module
// as the tavrin program does.
#define TAVRIN_HOST_BUILDING
#include "tavrin/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tools/files/file_stream.h"
#include "tools/files/safe_files.h"
#include "tools/files/sys_io.h"
#include "tools/formats/bmp_header_view.h"
#include "tools/module/host_passes.h"
#include "tools/module/row_passes.h"

using namespace tavrin::tools;

// Exposes loading the module, reading a picture and writing one as plain C functions that report
// through codes and an optional error struct. Reads wrap their source in a ConvStream, which
// OpenReader passes through a BmpHeaderView to a ReadPass; the header is described at once and the
// rows are fetched later, one time. Writes check their arguments in WriteHeaderOf, run WriteRows
// over a PassOutput or WriteRowsToFile over a path, and end in Report. Readers keep a reference to
// the loaded module, so its handle has to outlive them.
struct tavrin_module {
    std::unique_ptr<Module> module;
    std::string path;
};

namespace {

// The largest multiple of four that fits a signed 32-bit integer, since rows are padded to four
// bytes and the streams count in int32_t.
constexpr uint32_t kMaxRowBytes = 0x7FFFFFFC;

// Returns the code even when the caller passed no error struct, so a failing path can end in one
// return statement. A message longer than the fixed array is cut to leave room for the terminator.
int Fail(tavrin_error* error, int code, const std::string& message) {
    if (error != nullptr) {
        error->code = code;
        std::size_t length = std::min(message.size(), sizeof error->message - 1);
        std::memcpy(error->message, message.data(), length);
        error->message[length] = '\0';
    }
    return code;
}

// Clears what an earlier failure left, so a caller may reuse one struct for many calls.
void Succeed(tavrin_error* error) {
    if (error != nullptr) {
        error->code = TAVRIN_OK;
        error->message[0] = '\0';
    }
}

// A module status as an error code and the program's words for it.
int FailStatus(tavrin_error* error, int32_t status) {
    // The module's status itself becomes the code, so callers can meet CONV_ values as well as
    // TAVRIN_ERR_ ones.
    return Fail(error, status, StatusWords(status));
}

// ----- input streams --------------------------------------------------------------------------

// A reader's own stream, deleted with it. The destructor's slots come after the module's.
class OwnedInput : public ConvStream {
  public:
    // The reader deletes its stream through a pointer to this class, so the destructor must be
    // virtual for the derived members to be released.
    virtual ~OwnedInput() = default;
    // Whether the source itself failed (not merely ended).
    virtual bool failed() const { return false; }
};

class MemoryInput final : public OwnedInput {
  public:
    // Borrows the bytes without copying them; they must stay in place until the reader is closed.
    MemoryInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int32_t Read(void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        // Gives a short count at the end: with 10 bytes and position 8, a request for 4 yields 2
        // and the next yields 0. Seek keeps position_ at or below size_, so the subtraction cannot
        // wrap.
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), size_ - position_);
        if (n != 0) std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    uint8_t Seek(int32_t position, int32_t, int32_t) override {
        // The position just past the last byte is accepted, and a read there returns 0. The
        // position counts from the start of the data; the other two arguments are ignored.
        if (position < 0 || static_cast<std::size_t>(position) > size_) return 0;
        position_ = static_cast<std::size_t>(position);
        return 1;
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class CallbackInput final : public OwnedInput {
  public:
    // Copies the callback struct, so the caller's struct may go away, but the functions and the
    // user pointer must stay usable for the reader's lifetime.
    explicit CallbackInput(const tavrin_read_callbacks& callbacks) : callbacks_(callbacks) {}
    int32_t Read(void* buffer, int32_t count) override {
        int32_t done = 0;
        // A callback may return fewer bytes than asked for, so it is called again until the
        // request is filled, the source ends or it fails. A request for 8 answered with 5 is
        // followed by one for 3.
        while (done < count) {
            int64_t got = callbacks_.read(callbacks_.user, static_cast<uint8_t*>(buffer) + done,
                                          static_cast<std::size_t>(count - done));
            // A count above what was asked for is treated as a failure, just like a negative one,
            // and is not added to the total. Zero means the end of the data and leaves failed_
            // unset.
            if (got < 0 || got > count - done) failed_ = true;
            if (got <= 0 || got > count - done) break;
            done += static_cast<int32_t>(got);
        }
        position_ += done;
        return done;
    }
    bool failed() const override { return failed_; }
    int32_t Write(const void*, int32_t) override { return 0; }
    uint8_t Seek(int32_t position, int32_t, int32_t) override {
        if (position < 0) return 0;
        // The module seeks to where it already is before most reads.
        if (position == position_) return 1;
        if (callbacks_.seek(callbacks_.user, static_cast<uint64_t>(position)) != 0) {
            // Recorded because the caller of Seek learns only that it did not work; failed() later
            // tells a broken source from data that merely end early.
            failed_ = true;
            return 0;
        }
        position_ = position;
        return 1;
    }

  private:
    tavrin_read_callbacks callbacks_;
    int64_t position_ = 0;
    bool failed_ = false;
};

// Everything a read callback gives, to its end; false when it fails.
bool ReadAllFrom(const tavrin_read_callbacks& callbacks, std::vector<uint8_t>* data) {
    // Counts the bytes really read; the vector's size is the working space and runs ahead of it
    // until the final resize.
    std::size_t used = 0;
    for (;;) {
        // Keeps at least 64 KiB free for each call and grows by 1 MiB past the bytes used. With
        // 1,000,000 bytes used of 1,048,576, only 48,576 are free, so the buffer becomes 2,048,576
        // bytes.
        if (data->size() - used < (std::size_t{1} << 16)) data->resize(used + (std::size_t{1} << 20));
        int64_t got = callbacks.read(callbacks.user, data->data() + used, data->size() - used);
        // Checked before the count is added, so that used never passes the buffer's size.
        if (got < 0 || static_cast<uint64_t>(got) > data->size() - used) return false;
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    data->resize(used);
    return true;
}

// ----- output streams -------------------------------------------------------------------------

// A file made in memory; a seek past the end leaves zeros up to the next write.
class MemoryOutput final : public PassOutput {
  public:
    void set_seekable(bool) override {}
    std::string error() const override { return std::string(); }
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        // Writing may start inside the data, at its end or beyond it. Bytes already there are
        // overwritten and the file never shrinks, which lets a header be written again after the
        // rows.
        std::size_t end = position_ + static_cast<std::size_t>(count);
        if (end > data_.size()) {
            // Doubling the capacity keeps many small writes from copying the whole picture each
            // time. The larger of the two is taken because one write can need more than double.
            if (end > data_.capacity()) data_.reserve(std::max(end, data_.capacity() * 2));
            data_.resize(end);
        }
        std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
        position_ = end;
        return count;
    }
    uint8_t Seek(int32_t position, int32_t, int32_t) override {
        if (position < 0) return 0;
        // Only moves the position; the data grow at the next write, so a seek past the end alone
        // adds nothing to the file.
        position_ = static_cast<std::size_t>(position);
        return 1;
    }
    std::vector<uint8_t>& data() { return data_; }

  private:
    std::vector<uint8_t> data_;
    std::size_t position_ = 0;
};

class CallbackOutput final : public PassOutput {
  public:
    explicit CallbackOutput(const tavrin_write_callbacks& callbacks) : callbacks_(callbacks) {}
    void set_seekable(bool) override {}
    std::string error() const override { return error_; }
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        // The first error is final: after it neither callback is called again, and the first
        // reason is kept for the report.
        if (count <= 0 || !error_.empty()) return 0;
        int64_t took = callbacks_.write(callbacks_.user, buffer, static_cast<std::size_t>(count));
        // The callback must take the whole block in one call. A short count is an error here,
        // unlike on the reading side, where short counts are asked for again.
        if (took != count) {
            error_ = "the write callback failed";
            return 0;
        }
        position_ += count;
        // The file's length is the furthest point written, not the current position. After 1000
        // bytes, a seek to 0 and a 54-byte rewrite, position_ is 54 and end_ stays 1000.
        end_ = std::max(end_, position_);
        return count;
    }
    uint8_t Seek(int32_t position, int32_t, int32_t) override {
        if (position < 0 || !error_.empty()) return 0;
        // Seeking to the current position succeeds without a callback, so the host sees only real
        // moves.
        if (position == position_) return 1;
        if (callbacks_.seek(callbacks_.user, static_cast<uint64_t>(position)) != 0) {
            error_ = "the seek callback failed";
            return 0;
        }
        position_ = position;
        return 1;
    }
    uint64_t bytes() const { return static_cast<uint64_t>(end_); }

  private:
    tavrin_write_callbacks callbacks_;
    std::string error_;
    int64_t position_ = 0;
    int64_t end_ = 0;
};

// The program's own file stream over a descriptor of the caller's, at the file's start.
class DescriptorOutput final : public PassOutput {
  public:
    explicit DescriptorOutput(int fd) : stream_(FileStream::Adopt(fd, true)) {
        // An empty file is the picture's alone: its space is reserved ahead as the program
        // reserves its new files', and what is not used is given back at the end.
        if (FileSizeOf(fd) == 0) stream_->ReserveAhead();
    }
    void set_seekable(bool) override {}
    void set_expected_bytes(uint64_t bytes) override { stream_->ExpectBytes(bytes); }
    std::string error() const override { return stream_->error(); }
    int32_t Read(void* buffer, int32_t count) override { return stream_->Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        int32_t wrote = stream_->Write(buffer, count);
        // Position and end are counted here from zero, which holds because tavrin_write_fd uses
        // this class only for a descriptor that stands at offset 0.
        position_ += wrote;
        end_ = std::max(end_, position_);
        return wrote;
    }
    uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) override {
        if (stream_->Seek(position, arg2, arg3) == 0) return 0;
        position_ = position;
        return 1;
    }
    // Closing can still fail after every write has succeeded, so the result has to be checked
    // before the picture is reported as written.
    bool Close() { return stream_->Close(); }
    uint64_t bytes() const { return static_cast<uint64_t>(end_); }

  private:
    std::unique_ptr<FileStream> stream_;
    int64_t position_ = 0;
    int64_t end_ = 0;
};

// ----- passes -----------------------------------------------------------------------------------

Context ContextOf(const tavrin_module* module) {
    // The empty script leaves dialogs unanswered by the host interface, and verbose is off. The
    // Context refers to the module held by the handle and does not share ownership of it.
    return Context{*module->module, std::string(), false};
}

// A null form means "win". Names must match exactly, in lower case. The profile path and the
// dialog flag are left at their defaults, so a write through this interface asks for neither.
bool FormSettings(const char* form, WriteSettings* settings) {
    std::string name = form == nullptr ? "win" : form;
    if (name != "win" && name != "rle" && name != "os2") return false;
    settings->form = name;
    return true;
}

// Checks a write's arguments and makes its picture header; TAVRIN_OK or the code.
int WriteHeaderOf(const tavrin_module* module, const tavrin_picture* picture, const void* rows,
                  std::size_t stride, const char* form, WriteSettings* settings, Picture* header,
                  tavrin_error* error) {
    if (module == nullptr || picture == nullptr || rows == nullptr) {
        return Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
    }
    // FormSettings refuses only a name that was given, never null, so building the string from
    // form below is valid.
    if (!FormSettings(form, settings)) {
        return Fail(error, TAVRIN_ERR_ARGUMENT,
                    "unknown form '" + std::string(form) + "' (win, rle or os2)");
    }
    uint32_t rowBytes = tavrin_row_bytes(picture->width, picture->bits);
    if (rowBytes == 0) {
        return Fail(error, TAVRIN_ERR_ARGUMENT,
                    std::to_string(picture->bits) + " bits per pixel cannot be written (1, 4, 8 or 24)");
    }
    // A stride may be larger than a row but not smaller. For width 10 at 24 bits a row takes 32
    // bytes, so a stride of 40 passes and one of 30 is refused.
    if (stride < rowBytes) {
        return Fail(error, TAVRIN_ERR_ARGUMENT,
                    "a stride of " + std::to_string(stride) + " bytes is less than a row's " +
                        std::to_string(rowBytes));
    }
    header->width = picture->width;
    header->height = picture->height;
    header->bitCount = static_cast<uint16_t>(picture->bits);
    header->rowBytes = rowBytes;
    // Copies the whole table whatever the depth, so the caller's palette must be initialised even
    // where a depth uses fewer entries.
    for (int i = 0; i < 256; ++i) {
        header->palette[i] = {picture->palette[i][0], picture->palette[i][1], picture->palette[i][2]};
    }
    header->xPixelsPerMetre = picture->x_pixels_per_metre;
    header->yPixelsPerMetre = picture->y_pixels_per_metre;
    return TAVRIN_OK;
}

// Returns a function that finds a row by arithmetic and copies nothing: with a stride of 40, row 3
// begins at byte 120. The caller's buffer must therefore stay alive until the write has finished.
// The product is taken in size_t, as a 32-bit one could wrap for a large picture.
MemoryRows::Row RowsAt(const void* rows, std::size_t stride) {
    const uint8_t* base = static_cast<const uint8_t*>(rows);
    return [base, stride](uint32_t y) { return base + static_cast<std::size_t>(y) * stride; };
}

// The outcome of a pass in the program's words, as its export and convert commands say them.
int Report(const WriteOutcome& outcome, const WriteSettings& settings, tavrin_written* written,
           tavrin_error* error) {
    // A reason in outcome.error comes from the output side and is reported as a file error;
    // without one the module's own status is the code. On failure the caller's written struct is
    // left as it was.
    if (!outcome.written()) {
        return Fail(error, outcome.error.empty() ? outcome.status : TAVRIN_ERR_FILE,
                    WriteFailureWords(outcome, false));
    }
    if (written != nullptr) {
        *written = tavrin_written{};
        // The struct was zeroed just before and one byte is held back, so the text is terminated
        // even when strncpy cuts it.
        std::strncpy(written->form, outcome.form.c_str(), sizeof written->form - 1);
        written->bytes = outcome.bytes;
        std::string warning = FormWarning(settings, outcome.form);
        std::strncpy(written->warning, warning.c_str(), sizeof written->warning - 1);
    }
    Succeed(error);
    return TAVRIN_OK;
}

// Writes a file made in memory to a descriptor; false with the reason.
bool WriteAllTo(int fd, const std::vector<uint8_t>& data, std::string* reason) {
    if (sys::WriteFully(fd, data.data(), data.size())) return true;
    *reason = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// The duplicate shares its file position with the original, so reading or writing through it also
// moves the caller's descriptor. A negative result means failure.
int Dup(int fd) {
#if defined(_WIN32)
    return _dup(fd);
#else
    return ::dup(fd);
#endif
}

// Runs `body`, answering out-of-memory and a module without its exports as errors.
template <typename Body>
int Guarded(tavrin_error* error, Body body) {
    // Exceptions have to stop here, because the extern "C" functions may be called from languages
    // that cannot handle them.
    try {
        return body();
    } catch (const ResolveError& missing) {
        return Fail(error, TAVRIN_ERR_MODULE, missing.message);
    } catch (const std::bad_alloc&) {
        // Uses the module's status for lack of memory, so the caller sees the same code whichever
        // side ran out.
        return FailStatus(error, CONV_ERR_NOMEM);
    } catch (...) {
        return Fail(error, TAVRIN_ERR_FILE, "unexpected failure");
    }
}

}  // namespace

// Holds all that a read needs between opening and closing. The member order matters: the pass uses
// the view, the view uses the stream, and a memory stream may point into copy. Members are
// destroyed in reverse order, so each user goes before what it uses. context must also come before
// pass, which is constructed from it.
struct tavrin_reader {
    explicit tavrin_reader(const tavrin_module* owner) : context(ContextOf(owner)), pass(context) {}
    Context context;
    std::vector<uint8_t> copy;  // a source read to its end first
    std::unique_ptr<FileStream> file;
    std::unique_ptr<OwnedInput> other;
    // The later headers through a 40-byte view, as the program reads them.
    std::unique_ptr<BmpHeaderView> view;
    ReadPass pass;
    tavrin_picture picture{};
    bool used = false;
    std::string warning;  // what the headers and, once read, the rows could not give
};

namespace {

// Opens the pass over the reader's stream and describes the picture.
tavrin_reader* OpenReader(std::unique_ptr<tavrin_reader> reader, ConvStream* stream,
                          uint64_t size, tavrin_error* error) {
    // The view is stored in the reader because the pass goes on reading through it when the rows
    // are fetched.
    reader->view = std::make_unique<BmpHeaderView>(stream, size);
    int32_t status = reader->pass.Open(reader->view.get());
    // Returning null destroys the reader, and with it the stream and the pass, so a failed open
    // leaves the caller nothing to close.
    if (status != CONV_OK) {
        Fail(error, status, ReadFailureWords(*reader->view, status, false));
        return nullptr;
    }
    for (const std::string& warning : reader->view->verdict().warnings) {
        // Joins the warnings with line breaks between them: "a" and "b" become "a\nb", with none
        // at the end.
        reader->warning += (reader->warning.empty() ? "" : "\n") + warning;
    }
    const Picture header = PictureOf(reader->pass);
    tavrin_picture& picture = reader->picture;
    picture.width = header.width;
    picture.height = header.height;
    picture.bits = header.bitCount;
    picture.stride = header.rowBytes;
    // Gives 2, 16 and 256 entries for 1, 4 and 8 bits, and 0 for 24 bits, which have no palette.
    picture.palette_entries = header.bitCount <= 8 ? 1u << header.bitCount : 0;
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c)
            picture.palette[i][c] = header.palette[i][c];
    }
    picture.x_pixels_per_metre = header.xPixelsPerMetre;
    picture.y_pixels_per_metre = header.yPixelsPerMetre;
    // Callers size their buffers by the public row formula, so a picture whose rows the pass
    // measures differently is refused. This also stops depths for which the formula gives 0.
    if (tavrin_row_bytes(picture.width, picture.bits) != picture.stride) {
        FailStatus(error, CONV_ERR_READ);
        return nullptr;
    }
    Succeed(error);
    // Ownership passes to the caller here, who ends it with tavrin_reader_close.
    return reader.release();
}

// Shared frame of the four tavrin_read_ functions. It makes an empty reader and hands it to
// `make`, which attaches a stream and calls OpenReader. The reader travels in a unique_ptr, so an
// early return or an exception frees it.
template <typename Make>
tavrin_reader* GuardedReader(tavrin_module* module, tavrin_error* error, Make make) {
    if (module == nullptr) {
        Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
        return nullptr;
    }
    tavrin_reader* made = nullptr;
    Guarded(error, [&]() -> int {
        // Stays null if `make` throws, and Guarded then fills in the error. The code returned
        // below only satisfies Guarded's signature; `make` has already described its own failure.
        made = make(std::make_unique<tavrin_reader>(module));
        return made != nullptr ? TAVRIN_OK : TAVRIN_ERR_FILE;
    });
    return made;
}

}  // namespace

extern "C" {

// Rows are rounded up to whole 32-bit words: width 10 at 24 bits is 240 bits, (240 + 31) / 32 = 8
// words, 32 bytes. Returns 0 for a depth other than 1, 4, 8 or 24, for a width of 0 and for rows
// above the limit, so callers must test for 0.
uint32_t tavrin_row_bytes(uint32_t width, uint32_t bits) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
    // Computed in 64 bits, since a 32-bit width times 24 does not fit in 32.
    uint64_t bytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    return bytes > kMaxRowBytes ? 0 : static_cast<uint32_t>(bytes);
}

tavrin_module* tavrin_module_load(const char* path, tavrin_error* error) {
    tavrin_module* made = nullptr;
    Guarded(error, [&]() -> int {
        // Without a path, the search starts from the place that holds this very function, found by
        // its address, rather than from a directory the host would have to name.
        std::string file = path != nullptr
                               ? std::string(path)
                               : DefaultModulePathIn(DirectoryHolding(
                                     reinterpret_cast<const void*>(&tavrin_module_load)));
        std::string why;
        std::unique_ptr<Module> module = Module::Load(file, &why);
        if (!module) return Fail(error, TAVRIN_ERR_MODULE, why);
        // Every export a pass needs, resolved now so that a broken module fails here.
        for (const char* name : {"RDReadHeader", "RDSetupReading", "RDReadBand", "RDCleanUp",
                                 "WRSetupWriting", "WRWriteHeader", "WRWriteBand", "WREndWriting",
                                 "WRCleanUp"}) {
            if (module->Resolve(name, &why) == nullptr) return Fail(error, TAVRIN_ERR_MODULE, why);
        }
        // Reached only after every listed export was found; on an earlier failure the unique_ptr
        // unloads its Module object and made stays null.
        made = new tavrin_module{std::move(module), file};
        Succeed(error);
        return TAVRIN_OK;
    });
    return made;
}

// Close the readers first, since their contexts refer to this module. Null is accepted, as delete
// ignores it.
void tavrin_module_free(tavrin_module* module) {
    delete module;
}

// The text belongs to the handle and lasts until the handle is freed.
const char* tavrin_module_path(const tavrin_module* module) {
    return module != nullptr ? module->path.c_str() : "";
}

tavrin_reader* tavrin_read_path(tavrin_module* module, const char* path, tavrin_error* error) {
    if (path == nullptr) {
        Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
        return nullptr;
    }
    return GuardedReader(module, error, [&](std::unique_ptr<tavrin_reader> reader) -> tavrin_reader* {
        std::string why;
        int fd = OpenInput(path, true, &why);
        if (fd < 0) {
            Fail(error, TAVRIN_ERR_FILE, why);
            return nullptr;
        }
        const int64_t size = FileSizeOf(fd);
        reader->file.reset(FileStream::Adopt(fd, false));
        // The pointer is taken before the reader is moved, because reader may already be empty
        // when the call's arguments are evaluated. The stream stays where it is; only its owner
        // changes.
        ConvStream* stream = reader->file.get();
        // A negative size, meaning that it could not be found, is passed on as 0 rather than as a
        // huge unsigned number.
        return OpenReader(std::move(reader), stream, static_cast<uint64_t>(std::max<int64_t>(size, 0)),
                          error);
    });
}

tavrin_reader* tavrin_read_fd(tavrin_module* module, int fd, tavrin_error* error) {
    return GuardedReader(module, error, [&](std::unique_ptr<tavrin_reader> reader) -> tavrin_reader* {
        if (fd < 0) {
            Fail(error, TAVRIN_ERR_ARGUMENT, "not an open descriptor");
            return nullptr;
        }
        ConvStream* stream = nullptr;
        uint64_t size = 0;
        // A descriptor that can seek is read from its start, wherever the caller had left it.
        if (sys::Seek(fd, 0, SEEK_SET) == 0) {
            size = static_cast<uint64_t>(std::max<int64_t>(FileSizeOf(fd), 0));
            // The stream gets a descriptor of its own, so the caller's is still the caller's to
            // close.
            int own = Dup(fd);
            if (own < 0) {
                Fail(error, TAVRIN_ERR_FILE, std::string("cannot read: ") + std::strerror(errno));
                return nullptr;
            }
            reader->file.reset(FileStream::Adopt(own, false));
            stream = reader->file.get();
        } else {
            // A pipe: the module seeks, so the whole of it is read first.
            tavrin_read_callbacks callbacks{
                [](void* user, void* buffer, std::size_t count) -> int64_t {
                    int from = *static_cast<int*>(user);
                    // Limits one request to 1 GiB; ReadAllFrom keeps asking until a read gives 0.
                    return sys::ReadFully(from, buffer, std::min<std::size_t>(count, 1u << 30));
                },
                nullptr, &fd, 0};
            if (!ReadAllFrom(callbacks, &reader->copy)) {
                Fail(error, TAVRIN_ERR_FILE, std::string("cannot read: ") + std::strerror(errno));
                return nullptr;
            }
            // The stream points into the vector, so it is made only after reading is over, when
            // the vector will no longer be resized and moved.
            reader->other = std::make_unique<MemoryInput>(reader->copy.data(), reader->copy.size());
            stream = reader->other.get();
            size = reader->copy.size();
        }
        return OpenReader(std::move(reader), stream, size, error);
    });
}

tavrin_reader* tavrin_read_memory(tavrin_module* module, const void* data, size_t size,
                                  tavrin_error* error) {
    // Null is allowed with a size of 0; that empty input goes on to the pass, which decides its
    // status.
    if (data == nullptr && size != 0) {
        Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
        return nullptr;
    }
    return GuardedReader(module, error, [&](std::unique_ptr<tavrin_reader> reader) {
        // The caller's bytes are used in place, so they must stay unchanged until the reader is
        // closed, not just until this call returns.
        reader->other = std::make_unique<MemoryInput>(static_cast<const uint8_t*>(data), size);
        ConvStream* stream = reader->other.get();
        return OpenReader(std::move(reader), stream, size, error);
    });
}

tavrin_reader* tavrin_read_callback(tavrin_module* module, const tavrin_read_callbacks* callbacks,
                                    tavrin_error* error) {
    if (callbacks == nullptr || callbacks->read == nullptr) {
        Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
        return nullptr;
    }
    return GuardedReader(module, error, [&](std::unique_ptr<tavrin_reader> reader) -> tavrin_reader* {
        uint64_t size = callbacks->size;
        // Reading on demand needs both a seek callback and a known size. If either is missing, the
        // source is read to its end first and the size is taken from what arrived.
        if (callbacks->seek != nullptr && size != 0) {
            reader->other = std::make_unique<CallbackInput>(*callbacks);
        } else {
            if (!ReadAllFrom(*callbacks, &reader->copy)) {
                Fail(error, TAVRIN_ERR_FILE, "the read callback failed");
                return nullptr;
            }
            reader->other = std::make_unique<MemoryInput>(reader->copy.data(), reader->copy.size());
            size = reader->copy.size();
        }
        ConvStream* stream = reader->other.get();
        return OpenReader(std::move(reader), stream, size, error);
    });
}

// The description lives inside the reader, so the pointer ends with tavrin_reader_close.
const tavrin_picture* tavrin_reader_picture(const tavrin_reader* reader) {
    return reader != nullptr ? &reader->picture : nullptr;
}

int tavrin_reader_rows(tavrin_reader* reader, void* rows, size_t stride, tavrin_error* error) {
    if (reader == nullptr || rows == nullptr) {
        return Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
    }
    if (stride < reader->picture.stride) {
        return Fail(error, TAVRIN_ERR_ARGUMENT,
                    "a stride of " + std::to_string(stride) + " bytes is less than a row's " +
                        std::to_string(reader->picture.stride));
    }
    if (reader->used) return Fail(error, TAVRIN_ERR_ARGUMENT, "the rows were read already");
    // Set before the work starts, so a failed attempt also uses up the rows; a second try needs a
    // new reader. The argument checks above come first and do not use it up.
    reader->used = true;
    return Guarded(error, [&]() -> int {
        // Data that end early fill the rest with index 0, as the program reads them.
        ReadPass::InputFailed inputFailed =
            reader->file ? InputFailedOf(*reader->file)
                         : ReadPass::InputFailed([reader] { return reader->other->failed(); });
        uint8_t* base = static_cast<uint8_t*>(rows);
        const ReadOutcome outcome =
            ReadRowsInto(ReadSource{reader->pass, *reader->view, inputFailed, false},
                         [base, stride](uint32_t y) { return base + std::size_t{y} * stride; });
        if (!outcome.reason.empty()) return Fail(error, outcome.status, outcome.reason);
        const std::string filled = FilledRowsWarning(reader->pass);
        // Added to the header warnings, so the full text is known only after the rows have been
        // read.
        if (!filled.empty()) reader->warning += (reader->warning.empty() ? "" : "\n") + filled;
        Succeed(error);
        return TAVRIN_OK;
    });
}

// Reading the rows may extend the text and move it, so fetch the pointer again after
// tavrin_reader_rows. Without a warning it is an empty string, not null.
const char* tavrin_reader_warning(const tavrin_reader* reader) {
    return reader != nullptr ? reader->warning.c_str() : "";
}

void tavrin_reader_close(tavrin_reader* reader) {
    delete reader;
}

int tavrin_write_path(tavrin_module* module, const char* path, const tavrin_picture* picture,
                      const void* rows, size_t stride, const char* form, tavrin_written* written,
                      tavrin_error* error) {
    WriteSettings settings;
    Picture header;
    if (path == nullptr) return Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
    // Fills settings and header together and sets the error itself, so its code is simply passed
    // on.
    int code = WriteHeaderOf(module, picture, rows, stride, form, &settings, &header, error);
    if (code != TAVRIN_OK) return code;
    return Guarded(error, [&]() -> int {
        Context context = ContextOf(module);
        WriteOutcome outcome =
            WriteRowsToFile(context, header, RowsAt(rows, stride), path, settings);
        return Report(outcome, settings, written, error);
    });
}

int tavrin_write_memory(tavrin_module* module, void** data, size_t* size,
                        const tavrin_picture* picture, const void* rows, size_t stride,
                        const char* form, tavrin_written* written, tavrin_error* error) {
    WriteSettings settings;
    Picture header;
    if (data == nullptr || size == nullptr) {
        return Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
    }
    int code = WriteHeaderOf(module, picture, rows, stride, form, &settings, &header, error);
    if (code != TAVRIN_OK) return code;
    return Guarded(error, [&]() -> int {
        Context context = ContextOf(module);
        MemoryOutput output;
        WriteOutcome outcome = WriteRows(context, header, RowsAt(rows, stride), &output, settings);
        // The pass does not measure a memory output, so the length is set here before Report
        // copies it to the caller.
        outcome.bytes = output.data().size();
        int result = Report(outcome, settings, written, error);
        if (result != TAVRIN_OK) return result;
        // Asks for at least one byte, because malloc(0) may return null, which would look like a
        // lack of memory. The block comes from malloc to match the free in tavrin_free.
        void* copy = std::malloc(std::max<std::size_t>(output.data().size(), 1));
        if (copy == nullptr) return FailStatus(error, CONV_ERR_NOMEM);
        if (!output.data().empty()) std::memcpy(copy, output.data().data(), output.data().size());
        *data = copy;
        *size = output.data().size();
        return TAVRIN_OK;
    });
}

int tavrin_write_fd(tavrin_module* module, int fd, const tavrin_picture* picture,
                    const void* rows, size_t stride, const char* form, tavrin_written* written,
                    tavrin_error* error) {
    WriteSettings settings;
    Picture header;
    if (fd < 0) return Fail(error, TAVRIN_ERR_ARGUMENT, "not an open descriptor");
    int code = WriteHeaderOf(module, picture, rows, stride, form, &settings, &header, error);
    if (code != TAVRIN_OK) return code;
    return Guarded(error, [&]() -> int {
        Context context = ContextOf(module);
        WriteOutcome outcome;
        // Only a descriptor at offset 0 is written directly, since the module's seeks count from
        // the file's start. One at offset 100, a pipe, or one that cannot be duplicated takes the
        // memory path.
        int own = sys::Seek(fd, 0, SEEK_CUR) == 0 ? Dup(fd) : -1;
        if (own >= 0) {
            // At the start of a file that seeks: written through, as the program writes.
            DescriptorOutput output(own);
            outcome = WriteRows(context, header, RowsAt(rows, stride), &output, settings);
            // Close comes first in the condition, so it runs even after a failed pass, while an
            // earlier reason is kept over the closing one.
            if (!output.Close() && outcome.error.empty()) {
                outcome.error = output.error().empty() ? "cannot write" : output.error();
            }
            outcome.bytes = output.bytes();
        } else {
            // A pipe, or a file written from further on: made in memory, written in one go.
            MemoryOutput output;
            outcome = WriteRows(context, header, RowsAt(rows, stride), &output, settings);
            outcome.bytes = output.data().size();
            // The descriptor receives bytes only when the whole picture was made, so a failed pass
            // leaves it untouched.
            if (outcome.written()) {
                // The result can be ignored because a failure puts its reason into outcome.error,
                // which Report reads.
                WriteAllTo(fd, output.data(), &outcome.error);
            }
        }
        return Report(outcome, settings, written, error);
    });
}

int tavrin_write_callback(tavrin_module* module, const tavrin_write_callbacks* callbacks,
                          const tavrin_picture* picture, const void* rows, size_t stride,
                          const char* form, tavrin_written* written, tavrin_error* error) {
    WriteSettings settings;
    Picture header;
    if (callbacks == nullptr || callbacks->write == nullptr) {
        return Fail(error, TAVRIN_ERR_ARGUMENT, "a required argument is null");
    }
    int code = WriteHeaderOf(module, picture, rows, stride, form, &settings, &header, error);
    if (code != TAVRIN_OK) return code;
    return Guarded(error, [&]() -> int {
        Context context = ContextOf(module);
        WriteOutcome outcome;
        // With a seek callback the host receives the blocks as they are made and may be sent back
        // to earlier positions. Without one it gets a single write holding the finished file, and
        // none if the pass failed.
        if (callbacks->seek != nullptr) {
            CallbackOutput output(*callbacks);
            outcome = WriteRows(context, header, RowsAt(rows, stride), &output, settings);
            outcome.bytes = output.bytes();
        } else {
            MemoryOutput output;
            outcome = WriteRows(context, header, RowsAt(rows, stride), &output, settings);
            outcome.bytes = output.data().size();
            if (outcome.written()) {
                const std::vector<uint8_t>& data = output.data();
                if (callbacks->write(callbacks->user, data.data(), data.size()) !=
                    static_cast<int64_t>(data.size())) {
                    outcome.error = "the write callback failed";
                }
            }
        }
        return Report(outcome, settings, written, error);
    });
}

// Releases the block from tavrin_write_memory with this library's own free; a host on Windows may
// use another runtime, whose free would not know the block.
void tavrin_free(void* data) {
    std::free(data);
}

}  // extern "C"
