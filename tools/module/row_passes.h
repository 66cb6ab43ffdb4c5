// The rows of whole passes: the only band loops of the host program and of libtavrin-host, from
// a read pass to the rows' destination and from the rows' source to a write pass, and the words
// every failure of a pass is told in.
#ifndef TAVRIN_TOOLS_MODULE_ROW_PASSES_H
#define TAVRIN_TOOLS_MODULE_ROW_PASSES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/formats/picture.h"
#include "tools/formats/picture_rows.h"
#include "tools/module/host_passes.h"

namespace tavrin::tools {

class BmpHeaderView;

// Why a read of `view`'s file failed with `status`: at its set-up without `row`, else in the
// band of image row `row` ("row N: ..."). The verdict's words when the headers tell them, else
// the status's.
std::string ReadFailureWords(const BmpHeaderView& view, int32_t status, bool numbered,
                             std::optional<uint32_t> row = std::nullopt);

// ----- reading ----------------------------------------------------------------------------------

// An open read pass with what its failures are told from.
struct ReadSource {
    ReadPass& pass;
    const BmpHeaderView& view;
    // Whether the input itself failed. Data that end early while it has not are filled with
    // index 0 (ReadPass::ReadNextOrFill); empty: every failed band is a failure.
    ReadPass::InputFailed inputFailed;
    bool numbered = false;  // statuses with their numbers
};

struct ReadOutcome {
    int32_t status = CONV_OK;  // the status of the band that failed
    std::string reason;        // "" when every row was delivered
    bool input = true;         // the input's fault, else the destination's
};

// Where image row `y` (from the top) goes, rowBytes long.
using RowPlace = std::function<uint8_t*(uint32_t y)>;

// Every row into memory that takes them in any order: bands in file order, a row a band
// straight into its place (its padding cleared first), larger bands through one band's buffer.
ReadOutcome ReadRowsInto(const ReadSource& source, const RowPlace& place);

// Every row to `writer`, top row first, which it must be given after its Begin: bands from the
// top down when the module reads them in any order, else in file order into a spool read back
// from its end. Memory is one band or one spool chunk.
ReadOutcome ReadRowsTo(const ReadSource& source, PictureWriter& writer);

// The picture an open read pass describes: geometry, palette and resolution, no pixels.
Picture PictureOf(const ReadPass& pass);

// Reads a BMP file through the module into `picture` (kept bottom-up); CONV_OK or the status,
// with a file error in `error`.
int32_t ReadPictureFile(const Context& context, const std::string& path, Picture* picture,
                        std::string* error);

// ----- writing ----------------------------------------------------------------------------------

// The picture as the write set-up takes it: palette planes and resolution in its own units.
struct PassPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t rowBytes = 0;
    uint8_t planes[768] = {};
    uint16_t resolutionUnit = 0;  // 3: pixels per centimetre
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;
};

// The picture of an open read pass, as it describes it.
PassPicture PassPictureOf(const ReadPass& pass);

// `picture`'s header, its pixels per metre in whole centimetres, rounded. `eitherResolution`:
// one of them alone is kept too, as a read pass gives it; else both are needed.
PassPicture PassPictureOf(const Picture& picture, bool eitherResolution);

// Where a write pass's rows come from. Rows are handed over in bands whose buffer row j is
// image row first - j, rowBytes apart.
class BandSource {
  public:
    virtual ~BandSource() = default;
    // Whether bands may be asked for from the top down (each once, in order); else they are
    // asked for bottom-up, in file order.
    virtual bool TopDown() const = 0;
    // The band of `rows` rows ending at image row `first`, valid until the next call; null when
    // it cannot be had, with `reason` set and `input` false when the fault is on the output's
    // side (a spool).
    virtual const uint8_t* Band(uint32_t first, uint32_t rows, uint32_t rowBytes,
                                std::string* reason, bool* input) = 0;
    // The reason when the module's rows are not the source's.
    virtual std::string RowBytesMismatch(uint32_t moduleRowBytes, uint32_t rowBytes) const;
};

// Rows at random, from memory (a caller's buffer, a whole picture). They go in file order, so
// that the output is written front to back in large pieces rather than a band a seek.
class MemoryRows final : public BandSource {
  public:
    // Image row y from the top.
    using Row = std::function<const uint8_t*(uint32_t y)>;
    explicit MemoryRows(Row row) : row_(std::move(row)) {}
    bool TopDown() const override { return false; }
    const uint8_t* Band(uint32_t first, uint32_t rows, uint32_t rowBytes, std::string* reason,
                        bool* input) override;

  private:
    Row row_;
    std::vector<uint8_t> band_;
};

// A picture file's rows, top row first; they wait in a spool when the module wants file order.
class ReaderRows final : public BandSource {
  public:
    ReaderRows(PictureReader& reader, uint32_t height) : reader_(reader), height_(height) {}
    bool TopDown() const override { return true; }
    const uint8_t* Band(uint32_t first, uint32_t rows, uint32_t rowBytes, std::string* reason,
                        bool* input) override;

  private:
    PictureReader& reader_;
    uint32_t height_;
    uint32_t next_ = 0;  // the rows read
    std::vector<uint8_t> band_;
    std::optional<Spool> spool_;  // made at the first band in file order
};

// A read pass's bands as they come, bottom-up: the rows pass from read bands to write bands
// through `buffer`, of one read band and one write band, which the caller may keep between
// passes so that a batch does not fault in new memory for each file.
class PassRows final : public BandSource {
  public:
    PassRows(ReadSource source, std::vector<uint8_t>& buffer)
        : source_(std::move(source)), buffer_(buffer) {}
    bool TopDown() const override { return false; }
    const uint8_t* Band(uint32_t first, uint32_t rows, uint32_t rowBytes, std::string* reason,
                        bool* input) override;
    std::string RowBytesMismatch(uint32_t moduleRowBytes, uint32_t rowBytes) const override;

  private:
    ReadSource source_;
    std::vector<uint8_t>& buffer_;
    uint32_t buffered_ = 0;  // rows at the buffer's start, the last band's first
    uint32_t taken_ = 0;     // of them, the rows the last band handed over
};

// One write pass of `picture` from `source` into `output`: set-up, header, bands (top-down by
// seek when both the module and the source allow it, else bottom-up in file order) and
// finishing. The output is neither finished nor committed; outcome.bytes is left to the caller.
// outcome.inputFailed tells an error of the source's from one of the output's.
WriteOutcome WriteBands(const Context& context, const PassPicture& picture, BandSource& source,
                        PassOutput* output, const WriteSettings& settings);

// WriteBands to `path` ("-": standard output), replaced whole or not at all: nothing is committed
// after a failure. `beforeCommit` runs after the pass, before the output takes the file's place
// (where an input that the output may replace is closed); outcome.bytes is the length written.
WriteOutcome WriteBandsToFile(const Context& context, const PassPicture& picture,
                              BandSource& source, const std::string& path,
                              const WriteSettings& settings,
                              const std::function<void()>& beforeCommit = nullptr);

// Why a write pass failed: the file's error, else "step: status words".
std::string WriteFailureWords(const WriteOutcome& outcome, bool numbered);

// WriteBands of a picture in memory; `header` describes it (its pixels are not used).
WriteOutcome WriteRows(const Context& context, const Picture& header, const MemoryRows::Row& row,
                       PassOutput* output, const WriteSettings& settings);

// WriteRows through WriteBandsToFile.
WriteOutcome WriteRowsToFile(const Context& context, const Picture& header,
                             const MemoryRows::Row& row, const std::string& path,
                             const WriteSettings& settings);

// Writes `picture` to `path` through WriteRowsToFile.
WriteOutcome WritePictureFile(const Context& context, const Picture& picture,
                              const std::string& path, const WriteSettings& settings);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_MODULE_ROW_PASSES_H
