// The row codecs alone at 4000 x 3000, each beside the first scalar code kept in fuzz/ as the
// reference: RLE decoding of photo-like codes written by Tavrin and by ImageMagick (and under it
// the floors: the stream's part alone, and the codes located with nothing decoded), RLE encoding
// of photo-like pictures, and the bit-field conversion of every form. The plain copies of
// read_bench.cpp move the same output bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/photo.h"
#include "bmpread/bitfield_convert.h"
#include "bmpread/read_state.h"
#include "bmpread/rle_decode.h"
#include "bmpwrite/rle_encode.h"
#include "fuzz/reference.h"
#include "tests/support/memory_stream.h"

namespace tavrin::bench {
namespace {

using test::MemoryStream;

enum class Code { kFast, kReference };
enum class Writer { kTavrin, kMagick };

const std::vector<uint8_t>& Photo(uint16_t bits) {
    static const std::vector<uint8_t> eight = PhotoRows(8);
    static const std::vector<uint8_t> four = PhotoRows(4);
    return bits == 8 ? eight : four;
}

// The codes of the photo as `writer` stores them; empty when that writer is missing.
std::vector<uint8_t> Codes(uint16_t bits, Writer writer) {
    if (writer == Writer::kTavrin) return TavrinCodes(Photo(bits), bits);
    std::vector<uint8_t> file = MagickRle8File(Photo(8));
    if (file.empty()) return file;
    uint32_t offset = bmp::LoadU32(&file[bmp::kFhDataOffset]);
    return std::vector<uint8_t>(file.begin() + offset, file.end());
}

void RleDecode(benchmark::State& state, uint16_t bits, Writer writer, Code code) {
    const std::vector<uint8_t> codes = Codes(bits, writer);
    if (codes.empty()) {
        state.SkipWithError("no ImageMagick RLE-8 file");
        return;
    }
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kPhotoWidth, bits));
    auto decode = bits == 8 ? (code == Code::kFast ? DecodeRle8Row : reference::DecodeRle8Row)
                            : (code == Code::kFast ? DecodeRle4Row : reference::DecodeRle4Row);
    std::vector<uint8_t> buffer(bmp::kRleInputBufferSize);
    std::vector<uint8_t> row(rowBytes);
    // One stream over the codes, rewound each time: a host's stream holds its data already, and
    // a copy of the whole file per pass would be timed with the decoding.
    MemoryStream stream(codes);
    for (auto _ : state) {
        stream.Seek(0, 0, 0);
        BmpReadState read{};
        read.stream = &stream;
        read.rowBytes = rowBytes;
        read.buffer = buffer.data();
        for (int32_t y = 0; y < kPhotoHeight; ++y) {
            decode(row.data(), read);
            benchmark::DoNotOptimize(row.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rowBytes * kPhotoHeight);
    state.counters["code_bytes"] = static_cast<double>(codes.size());
}

// The floor under RleDecode: the same stream read through the same refills of the input buffer,
// with nothing decoded.
void RleInput(benchmark::State& state, uint16_t bits, Writer writer) {
    const std::vector<uint8_t> codes = Codes(bits, writer);
    if (codes.empty()) {
        state.SkipWithError("no ImageMagick RLE-8 file");
        return;
    }
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kPhotoWidth, bits));
    std::vector<uint8_t> buffer(bmp::kRleInputBufferSize);
    MemoryStream stream(codes);
    for (auto _ : state) {
        stream.Seek(0, 0, 0);
        BmpReadState read{};
        read.stream = &stream;
        read.buffer = buffer.data();
        do {
            RefillReadBuffer(&stream, read);
            benchmark::DoNotOptimize(buffer.data());
        } while (read.bufferFill == bmp::kRleInputBufferSize);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rowBytes * kPhotoHeight);
    state.counters["code_bytes"] = static_cast<double>(codes.size());
}

// Where the code at `at` (an even address) ends: two bytes on, and an absolute run's own bytes
// padded to an even count further (which gives a delta its two bytes too). Rounding down to
// even after adding 3 takes both the 2 and the padding in one step, and no branch.
//
// The empty asm statements keep the compiler from folding the sum into a three-part address
// or the mask into a byte operation, either of which lengthens the chain.
template <uint16_t kBits>
inline uintptr_t NextCode(uintptr_t at, uint32_t count, uint32_t value) {
    uint32_t absolute = 0u - static_cast<uint32_t>(count == 0);
    uint32_t bytes = kBits == 8 ? value : (value + 1) >> 1;
    uintptr_t past = at + 3;
    __asm__("" : "+r"(absolute), "+r"(bytes), "+r"(past));
    return (past + (bytes & absolute)) & ~uintptr_t{1};
}

// The floor under a decoder that takes the codes one after another without a branch on their
// kind: RleInput, and each code located from the one before, with nothing stored. Each code's
// place hangs on the bytes of the one before, so this is a chain of dependent loads however
// wide the machine. On files that mix runs and absolute runs a branch on the kind is slower
// still: it is mispredicted at most changes. Codes start at even offsets and the buffer at an
// even address.
template <uint16_t kBits>
void WalkCodes(benchmark::State& state, Writer writer) {
    const std::vector<uint8_t> codes = Codes(kBits, writer);
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kPhotoWidth, kBits));
    std::vector<uint8_t> buffer(bmp::kRleInputBufferSize);
    MemoryStream stream(codes);
    uint64_t found = 0;
    for (auto _ : state) {
        stream.Seek(0, 0, 0);
        BmpReadState read{};
        read.stream = &stream;
        read.buffer = buffer.data();
        found = 0;
        uintptr_t over = 0;  // bytes of the last code that lie in the next buffer
        uint32_t fill = 0;
        do {
            RefillReadBuffer(&stream, read);
            fill = static_cast<uint32_t>(read.bufferFill);
            const auto base = reinterpret_cast<uintptr_t>(buffer.data());
            const uintptr_t last = base + fill - 1;  // a code's two bytes lie in the buffer
            uintptr_t at = base + over;
            while (at < last) {
                const auto* code = reinterpret_cast<const uint8_t*>(at);
                at = NextCode<kBits>(at, code[0], code[1]);
                ++found;
            }
            over = at - (base + fill);  // even: a buffer holds an even count
        } while (fill == bmp::kRleInputBufferSize);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rowBytes * kPhotoHeight);
    state.counters["code_bytes"] = static_cast<double>(codes.size());
    state.counters["codes"] = static_cast<double>(found);
}

void RleWalk(benchmark::State& state, uint16_t bits, Writer writer) {
    if (bits == 8) {
        WalkCodes<8>(state, writer);
    } else {
        WalkCodes<4>(state, writer);
    }
}

// In bands of as many rows as the module's work area holds, as its write pass encodes them; the
// reference a row at a time.
void RleEncode(benchmark::State& state, uint16_t bits, Code code) {
    const std::vector<uint8_t>& rows = Photo(bits);
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kPhotoWidth, bits));
    auto encodeRow = bits == 8 ? reference::EncodeRle8Row : reference::EncodeRle4Row;
    auto encodeRows = bits == 8 ? EncodeRle8Rows : EncodeRle4Rows;
    const uint32_t bandRows = std::max<uint32_t>(bmp::kBandBudget / RleWorkRowBytes(rowBytes), 1);
    std::vector<uint8_t> work(static_cast<std::size_t>(RleWorkRowBytes(rowBytes)) * bandRows);
    uint64_t written = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y < kPhotoHeight; y += static_cast<int32_t>(bandRows)) {
            const int32_t count = std::min(static_cast<int32_t>(bandRows), kPhotoHeight - y);
            const uint8_t* band = rows.data() + static_cast<std::size_t>(y) * rowBytes;
            if (code == Code::kFast) {
                written += static_cast<uint64_t>(
                    encodeRows(band, rowBytes, count, kPhotoWidth, work.data()));
            } else {
                for (int32_t i = 0; i < count; ++i) {
                    written += static_cast<uint64_t>(
                        encodeRow(band + static_cast<std::size_t>(i) * rowBytes, work.data(),
                                  kPhotoWidth));
                }
            }
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rowBytes * kPhotoHeight);
    state.counters["code_bytes"] =
        static_cast<double>(written) / static_cast<double>(state.iterations());
}

struct Masks {
    uint32_t bits;
    bool hasMasks;
    uint32_t red, green, blue;
};
constexpr Masks k555{16, false, 0, 0, 0};
constexpr Masks k565{16, true, 0xF800, 0x07E0, 0x001F};
constexpr Masks k444{16, true, 0x0F00, 0x00F0, 0x000F};  // the general loop
constexpr Masks kStandard32{32, false, 0, 0, 0};
constexpr Masks kRgba32{32, true, 0xFF000000, 0x00FF0000, 0x0000FF00};
constexpr Masks k655{16, true, 0xFC00, 0x03E0, 0x001F};  // the general loop
constexpr Masks k101010{32, true, 0x3FF00000, 0x000FFC00, 0x000003FF};  // placed
constexpr Masks k2101010Abgr{32, true, 0x000003FF, 0x000FFC00, 0x3FF00000};  // placed
constexpr Masks k111110{32, true, 0xFFE00000, 0x001FFC00, 0x000003FF};  // placed
constexpr Masks k121208{32, true, 0xFFF00000, 0x000FFF00, 0x000000FF};  // placed
constexpr Masks k565In32{32, true, 0x0000F800, 0x000007E0, 0x0000001F};  // placed
constexpr Masks k555High32{32, true, 0x7C000000, 0x03E00000, 0x001F0000};  // the general loop

// The same source rows as Convert, each copied into one row's buffer and nothing converted: the
// memory's floor under every conversion of pixels of that size.
void ConvertSource(benchmark::State& state, uint32_t bits) {
    const uint32_t pixelBytes = bits / 8;
    const std::size_t sourceRow = static_cast<std::size_t>(kPhotoWidth) * pixelBytes;
    std::vector<uint8_t> source(sourceRow * kPhotoHeight);
    uint32_t x = 3;
    for (auto& b : source) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    std::vector<uint8_t> row(sourceRow);
    for (auto _ : state) {
        for (int32_t y = 0; y < kPhotoHeight; ++y) {
            std::memcpy(row.data(), source.data() + y * sourceRow, sourceRow);
            benchmark::DoNotOptimize(row.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPhotoWidth * 3 *
                            kPhotoHeight);
}

// Row by row from the stored pixels into one row of output, as band reading converts each
// stretch it reads.
void Convert(benchmark::State& state, Masks m, Code code) {
    const uint32_t pixelBytes = m.bits / 8;
    std::vector<uint8_t> source(static_cast<std::size_t>(kPhotoWidth) * kPhotoHeight * pixelBytes);
    uint32_t x = 3;
    for (auto& b : source) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const uint32_t masks[3] = {m.red, m.green, m.blue};
    const BitFieldLayout layout = MakeBitFieldLayout(m.bits, m.hasMasks, masks);
    std::vector<uint8_t> out(static_cast<std::size_t>(kPhotoWidth) * 3);
    const std::size_t sourceRow = static_cast<std::size_t>(kPhotoWidth) * pixelBytes;
    for (auto _ : state) {
        for (int32_t y = 0; y < kPhotoHeight; ++y) {
            const uint8_t* row = source.data() + y * sourceRow;
            if (code == Code::kFast) {
                ConvertBitFieldPixels(row, out.data(), kPhotoWidth, layout);
            } else {
                reference::ConvertBitFields(row, out.data(), kPhotoWidth, m.bits, m.hasMasks,
                                            masks);
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPhotoWidth * 3 *
                            kPhotoHeight);
}

// Each case twice: the reference code (today's) first, then the module's.
#define TAVRIN_BOTH(name, label, ...)                                         \
    BENCHMARK_CAPTURE(name, label##_Reference, __VA_ARGS__, Code::kReference) \
        ->Unit(benchmark::kMillisecond);                                      \
    BENCHMARK_CAPTURE(name, label, __VA_ARGS__, Code::kFast)->Unit(benchmark::kMillisecond)

TAVRIN_BOTH(RleDecode, Photo8Tavrin, 8, Writer::kTavrin);
TAVRIN_BOTH(RleDecode, Photo8Magick, 8, Writer::kMagick);
TAVRIN_BOTH(RleDecode, Photo4Tavrin, 4, Writer::kTavrin);
BENCHMARK_CAPTURE(RleInput, Photo8Tavrin, 8, Writer::kTavrin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RleInput, Photo8Magick, 8, Writer::kMagick)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RleInput, Photo4Tavrin, 4, Writer::kTavrin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RleWalk, Photo8Tavrin, 8, Writer::kTavrin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RleWalk, Photo4Tavrin, 4, Writer::kTavrin)->Unit(benchmark::kMillisecond);
TAVRIN_BOTH(RleEncode, Photo8, 8);
TAVRIN_BOTH(RleEncode, Photo4, 4);
TAVRIN_BOTH(Convert, Bits555, k555);
TAVRIN_BOTH(Convert, Bits565, k565);
TAVRIN_BOTH(Convert, Bits444, k444);
TAVRIN_BOTH(Convert, Standard32, kStandard32);
TAVRIN_BOTH(Convert, Rgba32, kRgba32);
TAVRIN_BOTH(Convert, Bits655, k655);
TAVRIN_BOTH(Convert, Bits101010, k101010);
TAVRIN_BOTH(Convert, Bits2101010Abgr, k2101010Abgr);
TAVRIN_BOTH(Convert, Bits111110, k111110);
TAVRIN_BOTH(Convert, Bits121208, k121208);
TAVRIN_BOTH(Convert, Bits565In32, k565In32);
TAVRIN_BOTH(Convert, Bits555High32, k555High32);
BENCHMARK_CAPTURE(ConvertSource, Bits16, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertSource, Bits32, 32)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::bench
