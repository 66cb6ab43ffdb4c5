// Write passes over in-memory streams at 4000 x 3000, one per form and depth, to compare with
// the plain copy of read_bench.cpp (the same bytes moved once, band by band).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "host/exports.h"
#include "options/option_list.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "tests/support/memory_stream.h"

namespace tavrin::bench {
namespace {

using test::MemoryStream;

// Every depth used here gives rows of whole four-byte units at this width, from 500 bytes at 1 bit
// to 12000 at 24.
constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

uint32_t Noise(uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    // Leaves 24 bits, enough for a whole 24-bit pixel from one draw.
    return x >> 8;
}

// Rows with the mix a drawing gives: runs of 1 to 40 equal pixels and stretches of noise.
std::vector<uint8_t> Picture(uint16_t bits) {
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kWidth, bits));
    std::vector<uint8_t> rows(static_cast<std::size_t>(rowBytes) * kHeight);
    // Keeps a value within one pixel: 1, 15 or 255 for the palette depths. A wider value would
    // spill into the neighbouring pixels when it is shifted into place below.
    const uint32_t valueMask = bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
    uint32_t seed = 5;
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (uint32_t x = 0; x < kWidth;) {
            uint32_t length = 1 + Noise(seed) % 40;
            bool run = Noise(seed) % 2 == 0;
            uint32_t value = Noise(seed) & valueMask;
            // This loop also advances x, which the outer loop does not do itself; a stretch that
            // reaches the row's end is cut there, and the next row starts a new one.
            for (uint32_t i = 0; i < length && x < kWidth; ++i, ++x) {
                uint32_t v = run ? value : Noise(seed) & valueMask;
                if (bits == 24) {
                    row[3 * x] = static_cast<uint8_t>(v);
                    row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
                } else {
                    uint32_t bit = x * bits;
                    // The leftmost pixel lies in the highest bits. At 4 bits, pixel 5 starts at
                    // bit 20, so it goes into byte 2 with a shift of 8 - 4 - 4 = 0, the low half;
                    // pixel 4 gets a shift of 4.
                    uint32_t shift = 8 - bits - bit % 8;
                    // Adding bits with OR relies on the rows starting as zeros and on each pixel
                    // being stored once.
                    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (v << shift));
                }
            }
        }
    }
    return rows;
}

void WritePass(benchmark::State& state, uint16_t bits, const char* form) {
    const std::vector<uint8_t> picture = Picture(bits);
    std::vector<uint8_t> palette(768, 0x80);
    char key[40];
    // The key text comes from the resources, and the form becomes that key's value in the option
    // list.
    platform::LoadString(res::kFormatKey, key, sizeof key);
    // Starts empty and is filled once, before the timing; every pass hands the same list to
    // WRSetupWriting.
    ConvOptionList list = nullptr;
    OptSetString(&list, key, form);
    // Kept across the passes, so the later ones write over the first one's bytes.
    MemoryStream stream;
    uint64_t written = 0;
    for (auto _ : state) {
        stream.Seek(0, 0, 0);  // the host hands the stream over at the start of the file
        ConvImageDesc desc{};
        desc.stream = &stream;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.bitCount = bits;
        desc.palette = palette.data();
        // The header is written only once set-up has succeeded, and both come before any band.
        if (WRSetupWriting(&desc, &list, 0) != CONV_OK || WRWriteHeader(&desc) != CONV_OK) {
            state.SkipWithError("set-up or header failed");
            WRCleanUp(&desc);
            return;
        }
        // In file order, the bottom band first; the rows of a band lie bottom-up, so a band of
        // a bottom-up picture is one piece of it.
        desc.hostAccessMode = 2;
        for (uint32_t done = 0; done < kHeight;) {
            // The band height is not set here: it comes from the calls above and must not be 0, or
            // the loop would make no progress.
            uint32_t rows = std::min(desc.bandHeight, kHeight - done);
            // Row numbers count from the top while the picture's bytes start at the bottom row, so
            // the first band names row 2999 and begins at offset 0.
            desc.bandFirstRow = kHeight - 1 - done;
            desc.bandRows = rows;
            // Steps by the descriptor's row size through rows laid out by PaddedRowBytes, so the
            // two must agree: 4000 bytes at 8 bits, for example.
            const uint8_t* band = picture.data() + static_cast<std::size_t>(done) * desc.rowBytes;
            if (WRWriteBand(&desc, band) != CONV_OK) {
                state.SkipWithError("band failed");
                // Ends the bands only; finishing and clean-up below still run.
                break;
            }
            done += rows;
        }
        // Comes after the last band and before WRCleanUp, which ends the use of this descriptor.
        if (WREndWriting(&desc) != CONV_OK) state.SkipWithError("finishing failed");
        // Counts picture bytes, not file bytes, so RLE and plain forms of one depth share a scale;
        // file_bytes shows what the form saved.
        written += static_cast<uint64_t>(desc.rowBytes) * kHeight;
        WRCleanUp(&desc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(written));
    state.counters["file_bytes"] = static_cast<double>(stream.data().size());
    // The list is released only after the last pass has used it. Its block is looked up from the
    // pointer first, then unlocked, then freed.
    platform::GlobalBlock block = platform::GlobalBlockOf(list);
    platform::GlobalUnlockBlock(block);
    platform::GlobalFreeBlock(block);
}

BENCHMARK_CAPTURE(WritePass, Win1, 1, "Win")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Win4, 4, "Win")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Win8, 8, "Win")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Win24, 24, "Win")->Unit(benchmark::kMillisecond);
// RLE has cases at 4 and 8 bits only, the two depths for which BMP defines it.
BENCHMARK_CAPTURE(WritePass, Rle4, 4, "RLE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Rle8, 8, "RLE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Os2_1, 1, "OS2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Os2_4, 4, "OS2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Os2_8, 8, "OS2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePass, Os2_24, 24, "OS2")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::bench
