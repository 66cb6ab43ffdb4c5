// The host program's read and write passes, option list and output files.
#include "tools/module/host_passes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "tools/formats/bmp_header_view.h"
#include "tools/module/dialog_script.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/portable/global_memory.h"
#endif

namespace tavrin::tools {
namespace {

// Calls a format module's entry points in a fixed order around one descriptor per pass, and
// supplies the option list and output file they work with. A write pass goes through Open,
// WriteHeader, WriteBand and Finish; a read pass goes through Open and then takes bands by row
// number or in sequence from the bottom row up. Both destructors call the module's clean-up only
// if Open succeeded. The filling reads put zero rows where the data ended early and count them for
// a warning. LazyOutput opens its file at first use and needs Finish to close and commit it.
constexpr unsigned kFormatKeyId = 4;

// The Windows profile calls look for a relative name in the Windows folder, not here.
std::string AbsolutePath(const std::string& path) {
    // The error_code overload reports failure without throwing; the path is then used as it was
    // given.
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    return error ? path : absolute;
}

}  // namespace

// ----- option list ------------------------------------------------------------------------------

HostOptionList::~HostOptionList() {
    if (list_ == nullptr) return;
#if defined(_WIN32)
    // Only the locked pointer is kept, so the handle is recovered from it, and the block is
    // unlocked before it is freed.
    HGLOBAL block = GlobalHandle(list_);
    GlobalUnlock(block);
    GlobalFree(block);
#else
    portable::GlobalFreeBlock(portable::GlobalBlockOf(list_));
#endif
}

// Builds a list of one entry in a movable global block that stays locked until the destructor. It
// refuses when a list already exists. For key "K" and value "RLE" the entry has 5 characters and
// the block 7 bytes: the text, its NUL at offset 5 and the list's final NUL at offset 6.
bool HostOptionList::Create(const std::string& key, const std::string& value) {
    if (list_ != nullptr) return false;
    std::string entry = key + "=" + value;
    auto size = static_cast<uint32_t>(entry.size() + 2);  // its NUL and the list's final one
#if defined(_WIN32)
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    char* data = block != nullptr ? static_cast<char*>(GlobalLock(block)) : nullptr;
#else
    void* block = portable::GlobalAllocate(
        portable::kGlobalMemoryMoveable | portable::kGlobalMemoryZeroInit, size);
    char* data = block != nullptr ? static_cast<char*>(portable::GlobalLockBlock(block)) : nullptr;
#endif
    if (data == nullptr) return false;
    std::memcpy(data, entry.c_str(), entry.size() + 1);
    data[entry.size() + 1] = '\0';
    list_ = data;
    return true;
}

// Returns the value of the first entry that starts with the key and "=", compared with case.
// Including the "=" keeps a key from matching a longer one that begins the same way. A missing
// list, a missing key and an empty value all give an empty string.
std::string HostOptionList::Find(const std::string& key) const {
    if (list_ == nullptr) return std::string();
    std::string wanted = key + "=";
    // An empty entry ends the list, which is why Create writes a second NUL. After "K=RLE" the
    // step is 6 bytes, over the text and its NUL.
    for (const char* entry = list_; *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (std::strncmp(entry, wanted.c_str(), wanted.size()) == 0) return entry + wanted.size();
    }
    return std::string();
}

std::string FormatKeyText(const Module& module) {
#if defined(_WIN32)
    // Zeroed first, so the result is an empty string if the module has no such string.
    char text[64] = {};
    LoadStringA(static_cast<HINSTANCE>(module.handle()), kFormatKeyId, text, sizeof text);
    return text;
#else
    // The portable module keeps its strings compiled in, in UTF-8: this is its string 4.
    (void)module;
    (void)kFormatKeyId;
    return "비트맵 형식";
#endif
}

// ----- write pass -------------------------------------------------------------------------------

WritePass::WritePass(const Context& context)
    : context_(context),
      setup_(Need<WRSetupWritingFn>(context, "WRSetupWriting")),
      header_(Need<WRWriteHeaderFn>(context, "WRWriteHeader")),
      band_(Need<WRWriteBandFn>(context, "WRWriteBand")),
      end_(Need<WREndWritingFn>(context, "WREndWriting")),
      cleanUp_(Need<WRCleanUpFn>(context, "WRCleanUp")) {}

WritePass::~WritePass() {
    if (open_) cleanUp_(&desc_);
}

// Fills the descriptor and runs the module's setup. The descriptor keeps pointers to the pass's
// own palette and profile path, and to the caller's stream, which the pass does not delete. The
// palette is copied whatever the bit count, so it must always point to a full table.
int32_t WritePass::Open(ConvStream* stream, uint32_t width, uint32_t height, uint16_t bitCount,
                        const uint8_t* palette, uint16_t resolutionUnit, uint32_t xResolution,
                        uint32_t yResolution, const WriteSettings& settings) {
    std::memcpy(palette_, palette, sizeof palette_);
    std::string key = FormatKeyText(context_.module);
    // With an empty form no list is created. Any form other than "rle" or "os2" is passed as
    // "Win".
    if (!settings.form.empty()) {
        // The module's names for the forms; it compares them without regard to case.
        const char* name = settings.form == "rle" ? "RLE" : settings.form == "os2" ? "OS2" : "Win";
        if (!options_.Create(key, name)) return CONV_ERR_NOMEM;
    }
    if (!settings.profilePath.empty()) profilePath_ = AbsolutePath(settings.profilePath);
    // Points into the member string, which must stay unchanged while the descriptor is in use.
    desc_.profilePath = profilePath_.empty() ? nullptr : profilePath_.c_str();
    desc_.stream = stream;
    desc_.width = width;
    desc_.height = height;
    desc_.bitCount = bitCount;
    desc_.palette = palette_;
    desc_.resolutionUnit = resolutionUnit;
    desc_.xResolution = xResolution;
    desc_.yResolution = yResolution;
    int32_t status;
    {
        // The script lives just around the setup call, and Opened must be asked before the scope
        // ends.
        DialogScript script(settings.dialog ? context_.dialogInput : std::string());
        status = setup_(&desc_, options_.ref(), settings.dialog ? 1 : 0);
        dialogOpened_ = settings.dialog && script.Opened();
    }
    open_ = status == CONV_OK;
    // Read back after setup, so form_ holds what the list says then, which may differ from the
    // form requested.
    form_ = options_.Find(key);
    return status;
}

int32_t WritePass::WriteHeader() {
    return header_(&desc_);
}

int32_t WritePass::WriteBand(uint32_t firstRow, uint32_t rows, const uint8_t* band, bool anyOrder) {
    // The access mode is set again for each band, so one pass can mix both kinds.
    desc_.hostAccessMode = anyOrder ? kAnyOrder : kFileOrder;
    desc_.bandFirstRow = firstRow;
    desc_.bandRows = rows;
    return band_(&desc_, band);
}

// Leaves open_ set: the clean-up call still follows in the destructor.
int32_t WritePass::Finish() {
    return end_(&desc_);
}

// ----- read pass --------------------------------------------------------------------------------

ReadPass::ReadPass(const Context& context)
    : readHeader_(Need<RDReadHeaderFn>(context, "RDReadHeader")),
      setupReading_(Need<RDSetupReadingFn>(context, "RDSetupReading")),
      readBand_(Need<RDReadBandFn>(context, "RDReadBand")),
      cleanUp_(Need<RDCleanUpFn>(context, "RDCleanUp")) {}

ReadPass::~ReadPass() {
    if (open_) cleanUp_(&desc_);
}

// The returned status is that of the header read alone; reading is set up only when that succeeds.
int32_t ReadPass::Open(ConvStream* stream) {
    desc_.stream = stream;
    desc_.palette = palette_;
    int32_t status = readHeader_(&desc_, 0, 0);
    open_ = status == CONV_OK;
    if (open_) setupReading_(&desc_);
    return status;
}

// The most rows to ask for in one call. The minimum of 1 matters because ReadNext reports zero
// rows as the end of the picture.
uint32_t ReadPass::bandRows() const {
    return desc_.accessMode == kAnyOrder ? std::max<uint32_t>(desc_.bandHeight, 1) : 1;
}

// firstRow is the band's lowest row in the picture, counted from the top; the buffer continues
// upwards from it. The position used by ReadNext does not move.
int32_t ReadPass::ReadBand(uint32_t firstRow, uint32_t rows, uint8_t* band) {
    desc_.bandFirstRow = firstRow;
    desc_.bandRows = rows;
    return readBand_(&desc_, band);
}

// Reads the next band from the bottom up. With height 10 and bands of 4, the calls start at rows
// 9, 5 and 1 and take 4, 4 and 2 rows. Zero rows with CONV_OK means the end; after a failure the
// position stays, so the next call asks for the same band.
int32_t ReadPass::ReadNext(uint8_t* band, uint32_t* rows) {
    *rows = std::min(bandRows(), desc_.height - rowsRead_);
    if (*rows == 0) return CONV_OK;
    desc_.bandFirstRow = desc_.height - 1 - rowsRead_;
    desc_.bandRows = *rows;
    int32_t status = readBand_(&desc_, band);
    if (status == CONV_OK) rowsRead_ += *rows;
    return status;
}

namespace {

// A failed band read that the stream did not cause: the data ended inside it.
bool DataEnded(int32_t status, const ReadPass::InputFailed& inputFailed) {
    return status == CONV_ERR_READ && !inputFailed();
}

}  // namespace

// The function holds a reference and looks at the error when called, so the stream must outlive
// it.
ReadPass::InputFailed InputFailedOf(const FileStream& input) {
    return [&input] { return !input.error().empty(); };
}

// Works like ReadNext, but rows missing because the data ended become zeros. In file order, with
// height 10 and row 2 failing after 7 good rows, that row is filled, and rows 1 and 0 are then
// filled without another read.
int32_t ReadPass::ReadNextOrFill(uint8_t* band, uint32_t* rows, const InputFailed& input) {
    *rows = std::min(bandRows(), desc_.height - rowsRead_);
    if (*rows == 0) return CONV_OK;
    const std::size_t rowBytes = desc_.rowBytes;
    const uint32_t first = desc_.height - 1 - rowsRead_;
    if (desc_.accessMode == kAnyOrder) {
        // The missing rows of a top-down file are the bottom ones, which come first here: each
        // row is tried, as in any order.
        const int32_t status = ReadBandOrFill(first, *rows, band, input);
        if (status == CONV_OK) rowsRead_ += *rows;
        return status;
    }
    uint32_t good = 0;  // the band's rows read, from its bottom one up
    if (!ended_) {
        int32_t status = ReadNext(band, rows);
        if (status == CONV_OK) return status;
        if (!DataEnded(status, input)) return status;
        // In file order the rows in front of the one that failed are whole: read them alone
        // (a band of several rows is one that may be read in any order).
        while (*rows > 1 && good < *rows &&
               ReadBand(first - good, 1, band + good * rowBytes) == CONV_OK) {
            ++good;
        }
        if (rowsRead_ + good == 0) return status;  // not one row: no picture to fill
        ended_ = true;
    }
    std::memset(band + good * rowBytes, 0, (*rows - good) * rowBytes);
    rowsFilled_ += *rows - good;
    // Filled rows count as read too, so the sequence still reaches the picture's height and ends.
    rowsRead_ += *rows;
    return CONV_OK;
}

// Tries the whole band first, then row by row, so that rows which are present survive beside
// missing ones. It leaves rowsRead_ alone, which lets callers ask for bands in any order.
int32_t ReadPass::ReadBandOrFill(uint32_t firstRow, uint32_t rows, uint8_t* band,
                                 const InputFailed& input) {
    int32_t status = ReadBand(firstRow, rows, band);
    if (status == CONV_OK || !DataEnded(status, input)) return status;
    const std::size_t rowBytes = desc_.rowBytes;
    // A negative value means not tested yet; the answer is kept for later bands. The test uses the
    // caller's band as scratch space, which the loop below then overwrites row by row.
    if (anyRowRead_ < 0) {
        // The data begin with the bottom row of a bottom-up file or the top row of a top-down
        // one; when neither is there, no row is.
        anyRowRead_ =
            ReadBand(desc_.height - 1, 1, band) == CONV_OK || ReadBand(0, 1, band) == CONV_OK;
    }
    if (anyRowRead_ == 0) return status;
    for (uint32_t j = 0; j < rows; ++j) {
        uint8_t* row = band + j * rowBytes;
        status = ReadBand(firstRow - j, 1, row);
        if (status == CONV_OK) continue;
        // A failure of the stream itself is passed on, never hidden as a filled row.
        if (!DataEnded(status, input)) return status;
        std::memset(row, 0, rowBytes);
        ++rowsFilled_;
    }
    return CONV_OK;
}

std::string FilledRowsWarning(const ReadPass& pass) {
    if (pass.rowsFilled() == 0) return std::string();
    const ConvImageDesc& desc = pass.desc();
    return FilledRowsWords(pass.rowsFilled(), desc.height, desc.bitCount <= 8);
}

// ----- lazily opened output -------------------------------------------------------------------

FileStream* LazyOutput::Stream() {
    // A failed open is not tried again: the first error is kept and later calls get null.
    if (!stream_ && openError_.empty()) {
        int fd = output_.Open(seekable_, &openError_);
        if (fd >= 0) {
            stream_.reset(FileStream::Adopt(fd, true));
            if (output_.IsNewFile()) stream_->ReserveAhead();
            stream_->ExpectBytes(expectedBytes_);
        }
    }
    return stream_.get();
}

int32_t LazyOutput::Read(void* buffer, int32_t count) {
    FileStream* stream = Stream();
    return stream != nullptr ? stream->Read(buffer, count) : 0;
}

int32_t LazyOutput::Write(const void* buffer, int32_t count) {
    FileStream* stream = Stream();
    if (stream == nullptr) return 0;
    int32_t written = stream->Write(buffer, count);
    position_ += written;
    // Keeps the furthest offset written. After 100 bytes, a seek to 0 and 14 more, position_ is 14
    // and end_ is still 100.
    end_ = std::max<uint64_t>(end_, static_cast<uint64_t>(position_));
    return written;
}

uint8_t LazyOutput::Seek(int32_t position, int32_t arg2, int32_t arg3) {
    FileStream* stream = Stream();
    if (stream == nullptr || stream->Seek(position, arg2, arg3) == 0) return 0;
    position_ = position;
    return 1;
}

// An open failure comes first, as there is then no stream to ask; before first use the result is
// empty.
std::string LazyOutput::error() const {
    if (!openError_.empty()) return openError_;
    return stream_ ? stream_->error() : std::string();
}

// Asking for the stream here opens the output even if nothing was written. A failed close returns
// before the commit.
bool LazyOutput::Finish(std::string* error) {
    if (Stream() == nullptr) return *error = openError_, false;
    if (!stream_->Close()) {
        *error = stream_->error();
        return false;
    }
    return output_.Commit(error);
}

// ----- pictures and statuses -------------------------------------------------------------------

void PalettePlanes(const Picture& picture, uint8_t planes[768]) {
    // Turns 256 three-part entries into three planes of 256 bytes: entry 5 goes to offsets 5, 261
    // and 517.
    for (int i = 0; i < 256; ++i) {
        planes[i] = picture.palette[i][0];
        planes[256 + i] = picture.palette[i][1];
        planes[512 + i] = picture.palette[i][2];
    }
}

// The form argument is the list's spelling after setup, in capitals, while the setting is in lower
// case. Only a request for "rle" can give a warning.
std::string FormWarning(const WriteSettings& settings, const std::string& form) {
    // The module writes RLE only for 4- and 8-bit pictures and falls back to no compression.
    if (settings.form == "rle" && form != "RLE") {
        return "RLE needs a 4- or 8-bit picture; written without compression";
    }
    return std::string();
}

std::string StatusWords(int32_t status, bool numbered) {
    // The number keeps statuses apart that would otherwise all read "unknown status".
    if (numbered) return StatusWords(status) + " (status " + std::to_string(status) + ")";
    switch (status) {
        case CONV_OK:
            return "success";
        case CONV_ERR_NOMEM:
            return "out of memory";
        case CONV_ERR_NOT_BMP:
            return "not a BMP file";
        case CONV_ERR_READ:
            return "read failed or file not supported";
        case CONV_CANCELLED:
            return "cancelled";
        case CONV_ERR_WRITE:
            return "write failed or picture not writable";
        default:
            return "unknown status";
    }
}

}  // namespace tavrin::tools
