// Read passes over in-memory streams at 4000 x 3000, one per kind of file, beside a plain copy
// of the same bytes as the limit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/exports.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/memory_stream.h"

namespace tavrin::bench {
namespace {

using test::BmpBuilder;
using test::MemoryStream;

// At this width a row takes 500, 2000, 4000 or 12000 bytes at 1, 4, 8 or 24 bits, each a multiple
// of four, so no stored row needs padding.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// The values index kBits in MakeFile, so both lists must keep the same order.
enum Kind { kBits1, kBits4, kBits8, kBits24, kBits16, kBits32, kRle8, kRle4 };

uint8_t Noise(uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very few steps.
    return static_cast<uint8_t>(x >> 24);
}

// RLE codes of a picture with the mix a drawing gives: runs of 1 to 40 pixels and absolute runs
// of 3 to 40 pixels, every row closed by an end of line.
std::vector<uint8_t> RleCodes(bool rle4) {
    std::vector<uint8_t> codes;
    uint32_t x = 1;
    const int32_t rowPixels = kWidth;
    for (int32_t y = 0; y < kHeight; ++y) {
        int32_t left = rowPixels;
        while (left > 0) {
            // From 3 to 40 pixels; only the cut at the row's end gives 1 or 2.
            int32_t n = 3 + Noise(x) % 38;
            if (n > left) n = left;
            // An absolute run needs at least three pixels, since after a zero byte the values 0, 1
            // and 2 mean end of line, end of bitmap and delta. A shorter rest of a row goes out as
            // an encoded run.
            if (n >= 3 && (Noise(x) & 1)) {
                codes.push_back(0);
                codes.push_back(static_cast<uint8_t>(n));
                // Two pixels share a byte in RLE-4: a run of 5 takes 3 bytes, and the padding
                // below makes them 4, because absolute runs must fill an even number of bytes.
                int32_t bytes = rle4 ? (n + 1) / 2 : n;
                for (int32_t i = 0; i < bytes; ++i)
                    codes.push_back(Noise(x));
                if (bytes & 1) codes.push_back(0);
            } else {
                // In RLE-4 the value byte holds two pixels, which the run repeats in turn.
                codes.push_back(static_cast<uint8_t>(n));
                codes.push_back(Noise(x));
            }
            left -= n;
        }
        codes.push_back(0);
        codes.push_back(0);
    }
    // Follows the last row's own end of line, so the stream closes with both codes.
    codes.push_back(0);
    codes.push_back(1);
    return codes;
}

std::vector<uint8_t> MakeFile(Kind kind) {
    static const uint16_t kBits[] = {1, 4, 8, 24, 16, 32, 8, 4};
    const uint16_t bits = kBits[kind];
    if (kind == kRle8 || kind == kRle4) {
        // The last argument is the header's compression value, 1 for RLE-8 and 2 for RLE-4.
        return BmpBuilder::Windows(kWidth, kHeight, bits, kind == kRle8 ? 1 : 2)
            .DistinctPalette(1u << bits)
            .Pixels(RleCodes(kind == kRle4))
            .Build();
    }
    std::vector<uint8_t> pixels(bmp::PaddedRowBytes(kWidth, bits) * kHeight);
    uint32_t x = 7;
    for (auto& b : pixels)
        b = Noise(x);
    auto builder = BmpBuilder::Windows(kWidth, kHeight, bits);
    // Only depths up to 8 bits store indices and need a palette: 2, 16 or 256 entries.
    if (bits <= 8) builder.DistinctPalette(1u << bits);
    return builder.Pixels(std::move(pixels)).Build();
}

void ReadPass(benchmark::State& state, Kind kind) {
    const std::vector<uint8_t> file = MakeFile(kind);
    MemoryStream stream(file);
    // Room for 256 entries of three bytes, the largest palette of these depths.
    std::vector<uint8_t> palette(768);
    std::vector<uint8_t> band;
    uint64_t delivered = 0;
    for (auto _ : state) {
        // Zeroed anew on each pass, so no state of the pass before is left in the descriptor.
        ConvImageDesc desc{};
        desc.stream = &stream;
        desc.palette = palette.data();
        if (RDReadHeader(&desc, 0, 0) != CONV_OK) {
            state.SkipWithError("set-up failed");
            return;
        }
        RDSetupReading(&desc);
        // Read after RDSetupReading, since the access mode and band height come from the module.
        // In any mode but 3 the picture is fetched a row at a time.
        const uint32_t bandHeight = desc.accessMode == 3 ? desc.bandHeight : 1;
        // Only the first pass allocates; later ones ask for the same size and keep the buffer.
        band.resize(static_cast<std::size_t>(bandHeight) * desc.rowBytes);
        for (uint32_t done = 0; done < desc.height;) {
            uint32_t rows = std::min(bandHeight, desc.height - done);
            // Bands run from the highest row number down: the first starts at 2999, and one asked
            // for after 100 rows starts at 2899. The minimum above shortens the last band to the
            // rows left.
            desc.bandFirstRow = desc.height - 1 - done;
            desc.bandRows = rows;
            if (RDReadBand(&desc, band.data()) != CONV_OK) {
                state.SkipWithError("band failed");
                // Leaves only the band loop, so RDCleanUp still runs for this descriptor.
                break;
            }
            benchmark::DoNotOptimize(band.data());
            done += rows;
        }
        // Delivered bytes rather than file bytes, which lets the RLE cases stand beside the plain
        // copies.
        delivered += static_cast<uint64_t>(desc.rowBytes) * desc.height;
        RDCleanUp(&desc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(delivered));
}

// The limit: as many bytes as a pass of `bits` delivers, copied once, band by band as a stored
// pass would.
void PlainCopy(benchmark::State& state, uint16_t bits) {
    const uint32_t rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kWidth, bits));
    std::vector<uint8_t> source(static_cast<std::size_t>(rowBytes) * kHeight, 1);
    std::vector<uint8_t> band(bmp::kBandBudget);
    // The budget rounded down to whole rows: with 12000-byte rows, a budget of 65536 would give 5
    // rows, or 60000 bytes. The budget must hold at least one row, or the step would be 0 and the
    // loop below would not end.
    const uint32_t bandBytes = bmp::kBandBudget / rowBytes * rowBytes;
    for (auto _ : state) {
        for (std::size_t at = 0; at < source.size(); at += bandBytes) {
            // The last piece may be shorter than a band; without the minimum the copy would read
            // past the source.
            std::memcpy(band.data(), source.data() + at,
                        std::min<std::size_t>(bandBytes, source.size() - at));
            // Without this the compiler could drop copies whose result nobody reads.
            benchmark::DoNotOptimize(band.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(source.size()));
}

BENCHMARK_CAPTURE(PlainCopy, Bytes1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCopy, Bytes4, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCopy, Bytes8, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCopy, Bytes24, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Stored1, kBits1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Stored4, kBits4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Stored8, kBits8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Stored24, kBits24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Converted16, kBits16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Converted32, kBits32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Rle8, kRle8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPass, Rle4, kRle4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::bench
