// What the write tests share: pictures built in code, an option list built as a host builds it,
// and whole write and read passes driven through the loaded module as a host drives them.
#ifndef TAVRIN_TESTS_BMPWRITE_WRITE_HARNESS_H
#define TAVRIN_TESTS_BMPWRITE_WRITE_HARNESS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/exports.h"
#include "tests/support/memory_stream.h"
#include "tests/support/module_fixture.h"

namespace tavrin::test {

using Bytes = std::vector<uint8_t>;

// A picture as a host holds it: rows from the top (row y at y * rowBytes), each in stored form
// and padded with zero bits, and the palette as three planes.
struct TestPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitCount = 8;
    uint32_t rowBytes = 0;
    Bytes rows;
    std::array<uint8_t, 768> palette{};
    uint16_t resolutionUnit = 0;
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;

    uint8_t* Row(uint32_t y) { return rows.data() + static_cast<std::size_t>(y) * rowBytes; }
    const uint8_t* Row(uint32_t y) const {
        return rows.data() + static_cast<std::size_t>(y) * rowBytes;
    }
};

// Random rows that mix runs of equal pixels with noise, so that both kinds of RLE run occur; a
// random palette; zero padding bits.
TestPicture RandomPicture(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t seed);
// A picture whose pixels are given per row from the top (one value a pixel); palette grey.
TestPicture PictureFromPixels(uint32_t width, uint16_t bitCount,
                              const std::vector<std::vector<uint8_t>>& pixels);

// The export form's key and the settings section, as the module loads them.
// The write and read exports of the loaded module, resolved once.
struct PassFamily {
    WRSetupWritingFn setup = Export<WRSetupWritingFn>("WRSetupWriting");
    WRWriteHeaderFn header = Export<WRWriteHeaderFn>("WRWriteHeader");
    WRWriteBandFn band = Export<WRWriteBandFn>("WRWriteBand");
    WREndWritingFn end = Export<WREndWritingFn>("WREndWriting");
    WRCleanUpFn cleanUp = Export<WRCleanUpFn>("WRCleanUp");
    RDReadHeaderFn readHeader = Export<RDReadHeaderFn>("RDReadHeader");
    RDSetupReadingFn setupReading = Export<RDSetupReadingFn>("RDSetupReading");
    RDReadBandFn readBand = Export<RDReadBandFn>("RDReadBand");
    RDCleanUpFn readCleanUp = Export<RDCleanUpFn>("RDCleanUp");
};
const PassFamily& PassExports();

std::string FormatKey();
std::string SettingsSection();

// An option list as a host builds it: a locked block of movable global memory, made and grown
// through the option-list operations, and freed at the end.
class HostOptionList {
  public:
    HostOptionList() = default;
    // A list holding the form's name under the format key; null: an empty, not yet made list.
    explicit HostOptionList(const char* form);
    ~HostOptionList();
    HostOptionList(const HostOptionList&) = delete;
    HostOptionList& operator=(const HostOptionList&) = delete;

    void Set(const std::string& key, const std::string& value);
    // The value of the format key, or "<none>".
    std::string Form() const;
    // The list's entries joined by "|".
    std::string Entries() const;
    ConvOptionList* ref() { return &list_; }
    ConvOptionList list() const { return list_; }

  private:
    ConvOptionList list_ = nullptr;
};

// A stream that also records where it was asked to seek.
class RecordingStream : public MemoryStream {
  public:
    using MemoryStream::MemoryStream;
    uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) override {
        seekPositions.push_back(position);
        return MemoryStream::Seek(position, arg2, arg3);
    }
    std::vector<int32_t> seekPositions;
};

// The record a host fills before WRSetupWriting for `picture`.
ConvImageDesc WriteDesc(const TestPicture& picture, ConvStream* stream, const char* profilePath);

struct PassOptions {
    const char* form = nullptr;         // the option list's form; null: no entry
    const char* profilePath = nullptr;  // settings file; null: none
    bool anyOrder = true;   // hand uncompressed bands over top-down with hostAccessMode 3
    uint32_t bandRows = 0;  // rows per band; 0: bandHeight
};

// The outcome of a write pass: the status of the first step that did not answer CONV_OK (or
// CONV_OK), and which step that was (1 set-up, 2 header, 3 a band, 4 finishing).
struct PassResult {
    int32_t status = CONV_OK;
    int failedStep = 0;
    uint16_t accessMode = 0;
    uint32_t bandHeight = 0;
    bool chainIntact = true;  // the exception chain was the same after every export
};

// Runs a whole write pass of `picture` into `stream`: set-up, header, every band in the order
// the module allows, finishing, and always the clean-up after a set-up that succeeded. It stops
// at the first failing step, as a host does.
PassResult WritePicture(const TestPicture& picture, ConvStream& stream, const PassOptions& options);

// Reads `file` back through the module's read family; CONV_OK and the picture, or the status.
int32_t ReadPicture(const Bytes& file, TestPicture* picture);

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_BMPWRITE_WRITE_HARNESS_H
