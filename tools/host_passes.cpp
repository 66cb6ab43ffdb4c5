// The host program's read and write passes, option list and output files.
#include "tools/host_passes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "tools/dialog_script.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/portable/global_memory.h"
#endif

namespace tavrin::tools {
namespace {

// Compared with the access mode the module reports, and sent back to it as the host's own mode for
// each band written.
constexpr uint16_t kAnyOrder = 3;
constexpr uint16_t kFileOrder = 2;
constexpr unsigned kFormatKeyId = 4;

// The Windows profile calls look for a relative name in the Windows folder, not here.
std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    // If the current folder cannot be resolved, the path is used as given rather than failing the
    // pass.
    return error ? path : absolute;
}

}  // namespace

// ----- option list ------------------------------------------------------------------------------

HostOptionList::~HostOptionList() {
    if (list_ == nullptr) return;
#if defined(_WIN32)
    // Only the locked pointer is kept, so the handle has to be recovered from it before the block
    // can be unlocked and freed.
    HGLOBAL block = GlobalHandle(list_);
    GlobalUnlock(block);
    GlobalFree(block);
#else
    portable::GlobalFreeBlock(portable::GlobalBlockOf(list_));
#endif
}

// Builds a list of one entry and leaves its block locked, since list_ points into it until the
// destructor. A second call on a filled list returns false and changes nothing.
bool HostOptionList::Create(const std::string& key, const std::string& value) {
    if (list_ != nullptr) return false;
    std::string entry = key + "=" + value;
    // For the entry "K=RLE" this is 5 characters plus 2, so 7 bytes: the text, its NUL at index 5
    // and the closing NUL at index 6.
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

// Returns the value of the first entry with this key. A missing key and an entry with an empty
// value both give an empty string.
std::string HostOptionList::Find(const std::string& key) const {
    if (list_ == nullptr) return std::string();
    // The "=" is part of the comparison, so that looking for "AB" does not match an entry "ABC=1".
    std::string wanted = key + "=";
    // Each step skips one entry and its NUL; an entry of length zero is the list's end. Both NULs
    // written by Create are needed for this walk to stop.
    for (const char* entry = list_; *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (std::strncmp(entry, wanted.c_str(), wanted.size()) == 0) return entry + wanted.size();
    }
    return std::string();
}

std::string FormatKeyText(const Module& module) {
#if defined(_WIN32)
    // Zeroed first, so a string that cannot be loaded gives an empty key. The buffer holds at most
    // 63 characters and the NUL.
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

// Reads the arguments from index `first` on. A repeated option replaces the earlier value, and on
// failure the settings read before the bad argument stay changed. An option that lacks its value,
// such as a final "--form", is reported as an unexpected argument.
bool ParseWriteSettings(const Args& args, std::size_t first, WriteSettings* settings,
                        std::string* error) {
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--dialog") {
            settings->dialog = true;
        } else if ((arg == "--form" || arg == "--profile") && i + 1 < args.size()) {
            // Steps past the value, whatever it looks like: "--profile --dialog" takes "--dialog"
            // as the path and does not turn the dialog on.
            std::string value = args[++i];
            if (arg == "--profile") {
                settings->profilePath = value;
                continue;
            }
            // The unsigned char parameter matters because tolower is undefined for negative values
            // other than EOF. Only the copy is lowered, so the error below quotes the argument as
            // typed.
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (value != "win" && value != "rle" && value != "os2") {
                *error = "unknown form '" + args[i] + "' (win, rle or os2)";
                return false;
            }
            settings->form = value;
        } else {
            *error = "unexpected argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

// ----- write pass -------------------------------------------------------------------------------

WritePass::WritePass(const Context& context)
    : context_(context),
      setup_(Need<WRSetupWritingFn>(context, "WRSetupWriting")),
      header_(Need<WRWriteHeaderFn>(context, "WRWriteHeader")),
      band_(Need<WRWriteBandFn>(context, "WRWriteBand")),
      end_(Need<WREndWritingFn>(context, "WREndWriting")),
      cleanUp_(Need<WRCleanUpFn>(context, "WRCleanUp")) {}

// The module's clean-up is called only after a set-up that succeeded.
WritePass::~WritePass() {
    if (open_) cleanUp_(&desc_);
}

// Fills the descriptor and runs the module's set-up; it must succeed before WriteHeader, WriteBand
// and Finish, called in that order. The stream is only borrowed and stays the caller's to delete.
int32_t WritePass::Open(ConvStream* stream, uint32_t width, uint32_t height, uint16_t bitCount,
                        const uint8_t* palette, uint16_t resolutionUnit, uint32_t xResolution,
                        uint32_t yResolution, const WriteSettings& settings) {
    // The descriptor points at this copy, so the caller's planes need not outlive the call. They
    // must hold at least sizeof palette_ bytes.
    std::memcpy(palette_, palette, sizeof palette_);
    std::string key = FormatKeyText(context_.module);
    if (!settings.form.empty()) {
        // The module's names for the forms; it compares them without regard to case.
        const char* name = settings.form == "rle" ? "RLE" : settings.form == "os2" ? "OS2" : "Win";
        // With no form in the settings the list stays empty and the module gets no choice from
        // here.
        if (!options_.Create(key, name)) return CONV_ERR_NOMEM;
    }
    if (!settings.profilePath.empty()) profilePath_ = AbsolutePath(settings.profilePath);
    // This pointer is into the member string, which must not be changed while the module may still
    // read the descriptor.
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
        // The inner block limits the script to the set-up call: it exists before the module can
        // show its dialog and is gone before the result is used.
        DialogScript script(settings.dialog ? context_.dialogInput : std::string());
        status = setup_(&desc_, options_.ref(), settings.dialog ? 1 : 0);
    }
    open_ = status == CONV_OK;
    // Taken from the list after set-up, not from the settings, so it shows what the list holds by
    // then. It is filled on failure too.
    form_ = options_.Find(key);
    return status;
}

int32_t WritePass::WriteHeader() {
    return header_(&desc_);
}

// `firstRow` is the picture row at the start of `band`, and the following rows in the buffer go
// upwards in the picture, to firstRow - rows + 1.
int32_t WritePass::WriteBand(uint32_t firstRow, uint32_t rows, const uint8_t* band, bool anyOrder) {
    desc_.hostAccessMode = anyOrder ? kAnyOrder : kFileOrder;
    desc_.bandFirstRow = firstRow;
    desc_.bandRows = rows;
    return band_(&desc_, band);
}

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

// Set-up for reading runs only once the header has been accepted. The palette pointer is set
// before the header call, so that the module has somewhere to put the colours.
int32_t ReadPass::Open(ConvStream* stream) {
    desc_.stream = stream;
    desc_.palette = palette_;
    int32_t status = readHeader_(&desc_, 0, 0);
    open_ = status == CONV_OK;
    if (open_) setupReading_(&desc_);
    return status;
}

// A module that does not take bands in any order is read one row at a time, whatever band height
// it reports. A reported height of 0 counts as 1.
uint32_t ReadPass::bandRows() const {
    return desc_.accessMode == kAnyOrder ? std::max<uint32_t>(desc_.bandHeight, 1) : 1;
}

// Reads the next band from the bottom of the picture upwards; `band` needs room for bandRows()
// rows. With 10 rows and bands of 4, the calls start at rows 9, 5 and 1 and read 4, 4 and 2 rows.
int32_t ReadPass::ReadNext(uint8_t* band, uint32_t* rows) {
    *rows = std::min(bandRows(), desc_.height - rowsRead_);
    // CONV_OK with zero rows is how the caller learns that the picture is complete.
    if (*rows == 0) return CONV_OK;
    desc_.bandFirstRow = desc_.height - 1 - rowsRead_;
    desc_.bandRows = *rows;
    int32_t status = readBand_(&desc_, band);
    // Advances only on success, by no more than the rows left, so the subtraction from the height
    // above cannot wrap.
    if (status == CONV_OK) rowsRead_ += *rows;
    return status;
}

// ----- output files -----------------------------------------------------------------------------

OutputFile::OutputFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".tmp") {}

// A stream still held here means Commit was never reached, so the unfinished temporary file is
// dropped and whatever stood at path_ is left alone.
OutputFile::~OutputFile() {
    if (stream_ == nullptr) return;
    // Deleted before the file is removed, since Windows does not remove a file that is still open.
    delete stream_;
    std::remove(temporary_.c_str());
}

// The returned stream stays owned by this object; it is null on failure and no longer valid after
// Commit.
ConvStream* OutputFile::Open(std::string* error) {
    stream_ = FileStream::Open(temporary_, true, error);
    return stream_;
}

// Needs a successful Open first. The data goes to the ".tmp" file until it has closed without
// error, and only then takes the final name.
bool OutputFile::Commit(std::string* error) {
    bool closed = stream_->Close();
    delete stream_;
    // Tells the destructor that there is nothing left to discard.
    stream_ = nullptr;
    if (!closed) {
        std::remove(temporary_.c_str());
        *error = "cannot write " + path_;
        return false;
    }
    std::error_code failure;
#if defined(_WIN32)
    std::filesystem::remove(path_, failure);  // rename does not replace a file there
#endif
    std::filesystem::rename(temporary_, path_, failure);
    if (failure) {
        std::remove(temporary_.c_str());
        *error = "cannot write " + path_ + ": " + failure.message();
        return false;
    }
    return true;
}

// ----- whole pictures ---------------------------------------------------------------------------

void PalettePlanes(const Picture& picture, uint8_t planes[768]) {
    for (int i = 0; i < 256; ++i) {
        // Entry i is spread over three planes of 256 bytes: entry 5 goes to bytes 5, 261 and 517.
        planes[i] = picture.palette[i][0];
        planes[256 + i] = picture.palette[i][1];
        planes[512 + i] = picture.palette[i][2];
    }
}

// Failures are reported in two ways: a module call that fails sets status and step, while file
// trouble or a row length mismatch sets error. After a mismatch status is still CONV_OK, so
// callers have to look at both.
WriteOutcome WritePictureFile(const Context& context, const Picture& picture,
                              const std::string& path, const WriteSettings& settings) {
    WriteOutcome outcome;
    OutputFile output(path);
    ConvStream* stream = output.Open(&outcome.error);
    if (stream == nullptr) return outcome;

    uint8_t planes[768];
    PalettePlanes(picture, planes);
    // Pixels per metre reach the module in pixels per centimetre, rounded.
    bool resolution = picture.xPixelsPerMetre != 0 && picture.yPixelsPerMetre != 0;
    // Declared after `output`, so on an early return the module cleans up before the stream is
    // deleted.
    WritePass pass(context);
    // With 2835 pixels per metre, (2835 + 50) / 100 gives 28. If either direction is 0 the unit is
    // passed as 0.
    outcome.status = pass.Open(stream, picture.width, picture.height, picture.bitCount, planes,
                               resolution ? 3 : 0, (picture.xPixelsPerMetre + 50) / 100,
                               (picture.yPixelsPerMetre + 50) / 100, settings);
    outcome.form = pass.form();
    if (outcome.status != CONV_OK) {
        outcome.step = "set-up";
        return outcome;
    }
    const ConvImageDesc& desc = pass.desc();
    // The loop below copies desc.rowBytes from each picture row, so a longer module row would read
    // past the picture's own.
    if (desc.rowBytes != picture.rowBytes) {
        outcome.error = "the module asks for rows of " + std::to_string(desc.rowBytes) +
                        " bytes, the picture has " + std::to_string(picture.rowBytes);
        return outcome;
    }
    outcome.status = pass.WriteHeader();
    if (outcome.status != CONV_OK) {
        outcome.step = "header";
        return outcome;
    }
    // Top-down when the module takes bands in any order, so that they are placed by seek;
    // otherwise in file order, the bottom band first.
    bool anyOrder = desc.accessMode == kAnyOrder;
    // A band height of 0 would give bands of no rows and the loop would never end.
    uint32_t bandHeight = std::max<uint32_t>(desc.bandHeight, 1);
    std::vector<uint8_t> band(static_cast<std::size_t>(bandHeight) * desc.rowBytes);
    for (uint32_t done = 0; done < picture.height;) {
        uint32_t rows = std::min(bandHeight, picture.height - done);
        // `first` is the lowest picture row of the band. For 10 rows in bands of 4 it is 3, 7, 9
        // in any order, the last band having 2 rows, and 9, 5, 1 in file order.
        uint32_t first = anyOrder ? done + rows - 1 : picture.height - 1 - done;
        for (uint32_t j = 0; j < rows; ++j) {
            // Rows lie bottom-up within the band in both orders; only the order of the bands
            // differs.
            std::memcpy(band.data() + static_cast<std::size_t>(j) * desc.rowBytes,
                        picture.Row(first - j), desc.rowBytes);
        }
        outcome.status = pass.WriteBand(first, rows, band.data(), anyOrder);
        if (outcome.status != CONV_OK) {
            outcome.step = "row " + std::to_string(first);
            return outcome;
        }
        done += rows;
    }
    outcome.status = pass.Finish();
    if (outcome.status != CONV_OK) {
        outcome.step = "finishing";
        return outcome;
    }
    // Only now does the file appear under its own name; each earlier return leaves the temporary
    // file to the destructor.
    if (!output.Commit(&outcome.error)) return outcome;
    std::error_code ignored;
    // The error code form does not throw, so a size that cannot be read does not undo a finished
    // write.
    outcome.bytes = std::filesystem::file_size(path, ignored);
    return outcome;
}

// Returns the first failing status. `error` is given text here only for a row length mismatch; a
// failed header or band is known by its status alone.
int32_t ReadPictureFile(const Context& context, const std::string& path, Picture* picture,
                        std::string* error) {
    // Declared before the pass, so that it is destroyed after it and outlives the module's
    // clean-up.
    std::unique_ptr<FileStream> stream(FileStream::Open(path, false, error));
    if (!stream) return CONV_ERR_READ;
    ReadPass pass(context);
    int32_t status = pass.Open(stream.get());
    if (status != CONV_OK) return status;
    const ConvImageDesc& desc = pass.desc();
    *picture = Picture{};
    picture->Allocate(desc.width, desc.height, desc.bitCount);
    // Bands are read straight into the picture's pixels at desc.rowBytes per row, which fits only
    // if both lengths agree.
    if (picture->rowBytes != desc.rowBytes) {
        *error = "unexpected row length";
        return CONV_ERR_READ;
    }
    picture->bottomUp = true;
    for (int i = 0; i < 256; ++i) {
        picture->palette[i] = {pass.palette()[i], pass.palette()[256 + i], pass.palette()[512 + i]};
    }
    // Unit 3 is pixels per centimetre, the one WritePictureFile sends. The rounding done there
    // stays: 2835 per metre was written as 28 and comes back as 2800.
    if (desc.resolutionUnit == 3) {
        picture->xPixelsPerMetre = desc.xResolution * 100;
        picture->yPixelsPerMetre = desc.yResolution * 100;
    }
    // Bottom-up bands append to a bottom-up picture.
    for (;;) {
        uint32_t rows = 0;
        // rowsRead() counts from the bottom row, which is also where the pixels start, so it gives
        // the offset directly: after 4 rows of 12 bytes the next band goes to byte 48.
        uint8_t* band =
            picture->pixels.data() + static_cast<std::size_t>(pass.rowsRead()) * desc.rowBytes;
        status = pass.ReadNext(band, &rows);
        if (status != CONV_OK || rows == 0) return status;
    }
}

}  // namespace tavrin::tools
