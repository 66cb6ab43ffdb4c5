// Read and write passes as the host program drives them, with the option list it hands the
// write set-up and the stream a write pass's output goes through; row_passes.h drives them whole.
#ifndef TAVRIN_TOOLS_MODULE_HOST_PASSES_H
#define TAVRIN_TOOLS_MODULE_HOST_PASSES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/files/file_stream.h"
#include "tools/files/safe_files.h"
#include "tools/formats/picture.h"
#include "tools/module/context.h"

namespace tavrin::tools {

// The access modes of a pass's description: bands in any order, or in file order only.
constexpr uint16_t kAnyOrder = 3;
constexpr uint16_t kFileOrder = 2;

// The option list a host hands the write set-up: a locked block of movable global memory of the
// system's (GlobalAlloc on Windows, the portable blocks on Linux) holding "key=value" entries and
// a final empty entry. The module may grow or replace the block; whatever block the pointer
// names at the end is freed.
class HostOptionList {
  public:
    HostOptionList() = default;  // a null list pointer: the module makes the list when it sets
    ~HostOptionList();
    HostOptionList(const HostOptionList&) = delete;
    HostOptionList& operator=(const HostOptionList&) = delete;

    // Makes the list hold the one entry key=value; false when memory is short.
    bool Create(const std::string& key, const std::string& value);
    // The value of the first entry whose key is exactly `key`, or "".
    std::string Find(const std::string& key) const;
    ConvOptionList* ref() { return &list_; }

  private:
    ConvOptionList list_ = nullptr;
};

// The key of the export form in the module's own characters (its string 4).
std::string FormatKeyText(const Module& module);

// One write pass from set-up to clean-up; the clean-up runs whenever the set-up succeeded.
class WritePass {
  public:
    explicit WritePass(const Context& context);
    ~WritePass();
    WritePass(const WritePass&) = delete;
    WritePass& operator=(const WritePass&) = delete;

    // Describes the picture to the module and runs the set-up. `palette` is the module's three
    // planes of 256 bytes; `resolutionUnit` 3 gives pixels per centimetre.
    int32_t Open(ConvStream* stream, uint32_t width, uint32_t height, uint16_t bitCount,
                 const uint8_t* palette, uint16_t resolutionUnit, uint32_t xResolution,
                 uint32_t yResolution, const WriteSettings& settings);
    const ConvImageDesc& desc() const { return desc_; }
    // The form's name the module left in the option list ("Win", "RLE", "OS2").
    const std::string& form() const { return form_; }
    // Whether the dialog that the settings asked for was shown; tells a cancel from a dialog
    // that could not be opened.
    bool dialogOpened() const { return dialogOpened_; }

    int32_t WriteHeader();
    // A band of `rows` rows whose first buffer row is image row `firstRow` from the top and
    // whose rows lie bottom-up. `anyOrder`: hand it over with hostAccessMode 3.
    int32_t WriteBand(uint32_t firstRow, uint32_t rows, const uint8_t* band, bool anyOrder);
    int32_t Finish();

  private:
    const Context& context_;
    WRSetupWritingFn setup_;
    WRWriteHeaderFn header_;
    WRWriteBandFn band_;
    WREndWritingFn end_;
    WRCleanUpFn cleanUp_;
    ConvImageDesc desc_{};
    uint8_t palette_[768] = {};
    HostOptionList options_;
    std::string profilePath_;
    std::string form_;
    bool dialogOpened_ = false;
    bool open_ = false;
};

// One read pass; bands are taken in file order, the bottom row first.
class ReadPass {
  public:
    explicit ReadPass(const Context& context);
    ~ReadPass();
    ReadPass(const ReadPass&) = delete;
    ReadPass& operator=(const ReadPass&) = delete;

    int32_t Open(ConvStream* stream);
    const ConvImageDesc& desc() const { return desc_; }
    const uint8_t* palette() const { return palette_; }
    // Rows per band in file order: bandHeight when any order is allowed, else 1.
    uint32_t bandRows() const;
    // Reads the next band into `band` (room for bandRows() rows); `rows` gets its row count, 0
    // after the top row.
    int32_t ReadNext(uint8_t* band, uint32_t* rows);
    // Reads the band whose first (bottom) buffer row is image row `firstRow` from the top, in
    // any order; only when desc().accessMode allows it.
    int32_t ReadBand(uint32_t firstRow, uint32_t rows, uint8_t* band);
    uint32_t rowsRead() const { return rowsRead_; }

    // ReadNext and ReadBand for a picture whose data may end early: a band that fails while
    // the input reports no failure of its own is read again row by row, and the rows the data do
    // not hold are filled with index 0 and counted in rowsFilled(). A picture none of whose rows
    // can be read still fails, so that a header alone makes no picture of zeros. Where bands may
    // be read in any order, both fill the same rows, whichever end of the file the data lack.
    // `inputFailed` tells whether the input itself failed.
    using InputFailed = std::function<bool()>;
    int32_t ReadNextOrFill(uint8_t* band, uint32_t* rows, const InputFailed& inputFailed);
    int32_t ReadBandOrFill(uint32_t firstRow, uint32_t rows, uint8_t* band,
                           const InputFailed& inputFailed);
    uint32_t rowsFilled() const { return rowsFilled_; }

  private:
    RDReadHeaderFn readHeader_;
    RDSetupReadingFn setupReading_;
    RDReadBandFn readBand_;
    RDCleanUpFn cleanUp_;
    ConvImageDesc desc_{};
    uint8_t palette_[768] = {};
    uint32_t rowsRead_ = 0;
    uint32_t rowsFilled_ = 0;
    bool ended_ = false;   // in file order, the data have ended: the rest is filled
    int anyRowRead_ = -1;  // whether the file holds any row at all; -1 not yet known
    bool open_ = false;
};

// Whether `input` has failed, for the filling reads of a pass over it.
ReadPass::InputFailed InputFailedOf(const FileStream& input);

// "the picture's data end before its last row; N of H rows filled with index 0", or "" when
// every row was read.
std::string FilledRowsWarning(const ReadPass& pass);

// Where a write pass's bytes go: a stream that is told, before the first write, whether the
// writer will seek, and that keeps the reason of its first failure.
class PassOutput : public ConvStream {
  public:
    // The writer will seek (an RLE form, or bands in any order).
    virtual void set_seekable(bool seekable) = 0;
    // About how many bytes the pass will write (its picture's stored size).
    virtual void set_expected_bytes(uint64_t bytes) { (void)bytes; }
    // Why the output could not be opened or written, or "".
    virtual std::string error() const = 0;

  protected:
    ~PassOutput() = default;
};

// The stream of a write pass's output: its file is opened at the first call, so after the
// set-up has read the settings and chosen the form, and so whether the writer seeks is known.
class LazyOutput final : public PassOutput {
  public:
    explicit LazyOutput(OutputFile& output) : output_(output) {}
    // A pipe or device then gets a spool.
    void set_seekable(bool seekable) override { seekable_ = seekable; }
    void set_expected_bytes(uint64_t bytes) override { expectedBytes_ = bytes; }

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) override;

    // Closes the stream and commits the output; false with the reason alone.
    bool Finish(std::string* error);
    uint64_t bytes() const { return end_; }  // the length written
    std::string error() const override;

  private:
    FileStream* Stream();
    OutputFile& output_;
    bool seekable_ = true;
    uint64_t expectedBytes_ = 0;
    std::unique_ptr<FileStream> stream_;
    std::string openError_;
    int64_t position_ = 0;
    uint64_t end_ = 0;
};

// The palette planes of `picture`.
void PalettePlanes(const Picture& picture, uint8_t planes[768]);

struct WriteOutcome {
    int32_t status = CONV_OK;
    std::string step;  // the step that failed: "set-up", "header", "row N", "finishing"
    std::string form;
    bool dialogOpened = false;
    uint64_t bytes = 0;
    std::string error;  // a file operation failed
    bool inputFailed = false;  // `error` is the rows' source's, not the output's
    bool written() const { return status == CONV_OK && error.empty(); }
};

// The warning for a form the module could not write ("" when it wrote what was asked).
std::string FormWarning(const WriteSettings& settings, const std::string& form);

// The module's status in words, "not a BMP file": the words of every message about a status;
// `numbered` (--verbose) adds its number, "(status 2)".
std::string StatusWords(int32_t status, bool numbered = false);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_MODULE_HOST_PASSES_H
