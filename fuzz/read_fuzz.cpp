// Fuzzes whole read passes over arbitrary bytes: probe, information, set-up, every band, clean-up.
// The input's last byte chooses how the host drives the pass, the one before it a stream call
// that fails or throws (0: none); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/exports.h"
#include "tests/support/memory_stream.h"

namespace {

using tavrin::test::MemoryStream;

// Pictures whose delivered bytes exceed this are set up and cleaned up but not read: a 65535-row
// picture of 65532-byte rows would take seconds per input and find nothing new.
constexpr uint64_t kFuzzByteLimit = 8u << 20;

enum Option : uint8_t {
    kTopBandFirst = 1,   // bands in any order: the top band first
    kBytewise = 2,       // after the set-up the stream delivers one byte per Read
    kThrowFault = 4,     // the injected fault throws instead of failing
    kGoOnAfterFail = 8,  // keep asking for bands after one failed
};

void ReadPass(const std::vector<uint8_t>& file, uint8_t options, uint8_t faultAt) {
    MemoryStream stream(file);
    if (faultAt != 0) {
        stream.InjectFault(faultAt, (options & kThrowFault) ? MemoryStream::Fault::Throw
                                                            : MemoryStream::Fault::Fail);
    }
    try {
        RDCheckFile(&stream, 0);
        ConvImageInfo info{};
        RDGetImageInfo(&stream, 0, 0, &info);
    } catch (const IOStreamException&) {
        // RDCheckFile and RDGetImageInfo catch the stream's exception: this must not happen.
        __builtin_trap();
    }

    std::vector<uint8_t> palette(768);
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = palette.data();
    if (RDReadHeader(&desc, 0, 0) != CONV_OK) return;
    RDSetupReading(&desc);
    if (options & kBytewise) stream.SetReadChunk(1);
    const uint64_t bytes = static_cast<uint64_t>(desc.rowBytes) * desc.height;
    if (bytes <= kFuzzByteLimit) {
        const uint32_t bandHeight = desc.accessMode == 3 ? desc.bandHeight : 1;
        const uint32_t bands = (desc.height + bandHeight - 1) / bandHeight;
        for (uint32_t i = 0; i < bands; ++i) {
            uint32_t band = (options & kTopBandFirst) && desc.accessMode == 3 ? bands - 1 - i : i;
            uint32_t bottom = desc.height - band * bandHeight;  // rows below this band's top
            uint32_t rows = bottom < bandHeight ? bottom : bandHeight;
            desc.bandFirstRow = bottom - 1;
            desc.bandRows = rows;
            // Sized exactly, so that a write past the band is caught.
            std::vector<uint8_t> buffer(static_cast<std::size_t>(rows) * desc.rowBytes);
            if (RDReadBand(&desc, buffer.data()) != CONV_OK && !(options & kGoOnAfterFail)) break;
        }
    }
    RDCleanUp(&desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[size - 1];
    const uint8_t faultAt = data[size - 2];
    ReadPass(std::vector<uint8_t>(data, data + size - 2), options, faultAt);
    return 0;
}
