// Fuzzes whole read passes over arbitrary bytes: probe, information, set-up, every band, clean-up.
// The input's last byte chooses how the host drives the pass, the one before it a stream call
// that fails or throws (0: none); the rest is the file. The same bytes then go, outside any
// file, through the RLE decoders and the bit-field conversion (through each instruction set's
// loops) beside the first scalar code kept in reference.h, which must agree byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpread/bitfield_convert.h"
#include "bmpread/read_state.h"
#include "bmpread/rle_decode.h"
#include "fuzz/band_stop.h"
#include "fuzz/reference.h"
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
    kGoOnAfterFail = 8,  // keep asking for bands after one failed, until they only repeat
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
        const auto& state = *static_cast<const tavrin::BmpReadState*>(desc.filterState);
        tavrin::fuzz::BandStop stop;
        const bool topFirst = (options & kTopBandFirst) && desc.accessMode == 3;
        for (uint32_t i = 0; i < bands; ++i) {
            uint32_t band = topFirst ? bands - 1 - i : i;
            uint32_t bottom = desc.height - band * bandHeight;  // rows below this band's top
            uint32_t rows = bottom < bandHeight ? bottom : bandHeight;
            desc.bandFirstRow = bottom - 1;
            desc.bandRows = rows;
            // Sized exactly, so that a write past the band is caught.
            std::vector<uint8_t> buffer(static_cast<std::size_t>(rows) * desc.rowBytes);
            if (RDReadBand(&desc, buffer.data()) == CONV_OK) {
                stop.Succeeded();
                continue;
            }
            if (!(options & kGoOnAfterFail)) break;
            const bool faultAhead = faultAt != 0 && stream.calls() < faultAt;
            if (tavrin::fuzz::CarriesState(state)
                    ? stop.Failed(state, stream.position(), stream.position() >= file.size(),
                                  faultAhead)
                    : tavrin::fuzz::LaterStoredBandsRepeat(
                          state.topDown == topFirst,
                          tavrin::fuzz::StoredBandStart(state, desc.bandFirstRow, rows),
                          file.size(), faultAhead)) {
                break;
            }
        }
    }
    RDCleanUp(&desc);
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Rows decoded from the same codes by the module's decoder and the reference one, each over a
// stream that delivers `chunk` bytes per Read (0: all it can), so that refills fall anywhere.
// Rows, statuses, failures and everything the state carries to the next row must agree.
constexpr uint32_t kCompareRows = 256;

void CompareRle(const std::vector<uint8_t>& codes, bool rle4, uint32_t rowBytes, int32_t chunk) {
    struct Side {
        explicit Side(const std::vector<uint8_t>& codes) : stream(codes) {}
        MemoryStream stream;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(tavrin::bmp::kRleInputBufferSize);
        tavrin::BmpReadState state{};
        std::vector<uint8_t> row;  // sized exactly, so that a write past the row is caught
    };
    Side fast(codes), reference(codes);
    for (Side* side : {&fast, &reference}) {
        side->stream.SetReadChunk(chunk);
        side->state.stream = &side->stream;
        side->state.rowBytes = rowBytes;
        side->state.compression =
            rle4 ? tavrin::bmp::kCompressionRle4 : tavrin::bmp::kCompressionRle8;
        side->state.buffer = side->buffer.data();
        side->row.assign(rowBytes, 0xA5);
    }
    auto decode = [rle4](bool module, Side& side) {
        try {
            if (module) {
                return rle4 ? tavrin::DecodeRle4Row(side.row.data(), side.state)
                            : tavrin::DecodeRle8Row(side.row.data(), side.state);
            }
            return rle4 ? tavrin::reference::DecodeRle4Row(side.row.data(), side.state)
                        : tavrin::reference::DecodeRle8Row(side.row.data(), side.state);
        } catch (const tavrin::RleEndOfData&) {
            return -1;
        }
    };
    for (uint32_t y = 0; y < kCompareRows; ++y) {
        const int32_t a = decode(true, fast);
        const int32_t b = decode(false, reference);
        const tavrin::BmpReadState& s = fast.state;
        const tavrin::BmpReadState& t = reference.state;
        Check(a == b && std::memcmp(fast.row.data(), reference.row.data(), rowBytes) == 0);
        Check(s.bufferPos == t.bufferPos && s.bufferFill == t.bufferFill &&
              s.pendingZeroRows == t.pendingZeroRows && s.pendingColumn == t.pendingColumn &&
              s.endOfBitmap == t.endOfBitmap &&
              fast.stream.position() == reference.stream.position());
        if (a != CONV_OK || s.endOfBitmap) return;
    }
}

// Pixels converted by the module and by the reference under the masks `selector` picks: each
// default, each form with a loop of its own, and masks taken from the input.
void CompareConversion(const uint8_t* data, std::size_t size) {
    if (size < 16) return;
    struct Case {
        uint32_t bits;
        bool hasMasks;
        uint32_t red, green, blue;
    };
    static const Case kCases[] = {
        {16, false, 0, 0, 0},
        {16, true, 0x7C00, 0x03E0, 0x001F},
        {16, true, 0xF800, 0x07E0, 0x001F},
        {32, false, 0, 0, 0},
        {32, true, 0xFF000000, 0x00FF0000, 0x0000FF00},
        {32, true, 0x000000FF, 0xFF000000, 0x0000FF00},
    };
    const uint8_t selector = data[2] % 8;
    Case c{selector == 6 ? 16u : 32u, true, tavrin::bmp::LoadU32(data + 3),
           tavrin::bmp::LoadU32(data + 7), tavrin::bmp::LoadU32(data + 11)};
    if (selector < 6) c = kCases[selector];
    const uint32_t masks[3] = {c.red, c.green, c.blue};
    const uint32_t pixelBytes = c.bits / 8;
    const uint32_t count =
        static_cast<uint32_t>(std::min<std::size_t>((size - 15) / pixelBytes, 4096));
    const tavrin::BitFieldLayout layout = tavrin::MakeBitFieldLayout(c.bits, c.hasMasks, masks);
    std::vector<uint8_t> source(data + 15, data + 15 + count * pixelBytes);  // exactly the pixels
    std::vector<uint8_t> fast(3 * count), reference(3 * count);
    tavrin::reference::ConvertBitFields(source.data(), reference.data(), count, c.bits, c.hasMasks,
                                        masks);
    tavrin::ConvertBitFieldPixels(source.data(), fast.data(), count, layout);
    Check(fast == reference);
    // Every instruction set's loops the processor runs, each into an exactly sized output.
    for (tavrin::ConvertPath path : {tavrin::ConvertPath::kPortable, tavrin::ConvertPath::kSse2,
                                     tavrin::ConvertPath::kSsse3, tavrin::ConvertPath::kAvx2}) {
        if (!tavrin::ConvertPathRuns(path)) continue;
        std::vector<uint8_t> out(3 * count);
        tavrin::ConvertBitFieldPixels(source.data(), out.data(), count, layout, path);
        Check(out == reference);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[size - 1];
    const uint8_t faultAt = data[size - 2];
    std::vector<uint8_t> file(data, data + size - 2);
    ReadPass(file, options, faultAt);
    if (file.size() < 2) return 0;
    // Rows of 4 to 512 bytes; the chunk size 0 (no limit) a quarter of the time.
    const uint32_t rowBytes = 4 * (1 + file[0] % 128u);
    const int32_t chunk = file[1] % 4 != 0 ? file[1] : 0;
    CompareRle(file, false, rowBytes, chunk);
    CompareRle(file, true, rowBytes, chunk);
    CompareConversion(file.data(), file.size());
    return 0;
}
