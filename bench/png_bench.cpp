// The PNG writer at 1000 x 750 beside the first one (libpng's defaults, the _Reference cases),
// on one thread and on a pool of four, for each kind of picture whose deflate differs: a photo,
// a drawing, a palette photo and noise. Whole files at 4000 x 3000 and beside other programs:
// bench/png_vs_peers.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "fuzz/png_write_reference.h"
#include "tools/formats/png_io.h"
#include "tools/formats/work_pool.h"

namespace tavrin::bench {
namespace {

using tools::Picture;

// Every byte of the picture passes through the writer again on each pass, so the size sets the
// time of a case; the sizes count pixels, not bytes.
constexpr uint32_t kWidth = 1000;
constexpr uint32_t kHeight = 750;

enum class Kind { kPhoto, kDrawing, kPalette, kNoise };
// kOne and kFour run the same writer and differ only in whether its settings carry the pool.
enum class Writer { kReference, kOne, kFour };

// Gradients with sensor noise (24-bit, and as palette indices), flat rectangles, or random bytes.
Picture MakePicture(Kind kind) {
    // The fixed seed gives each case of a kind the same picture, so their png_bytes can be
    // compared; a changed number or order of draws changes the picture.
    std::mt19937 random(7);
    Picture p;
    p.Allocate(kWidth, kHeight, kind == Kind::kPalette ? 8 : 24);
    for (int i = 0; i < 256; ++i)
        p.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                        static_cast<uint8_t>(i * 7)};
    std::vector<uint32_t> colours(64);
    for (auto& c : colours)
        c = random();
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = p.Row(y);
        for (uint32_t x = 0; x < kWidth; ++x) {
            // From -4 to 4, drawn for every pixel of every kind, also where the kind does not use
            // it.
            const int noise = static_cast<int>(random() % 9) - 4;
            switch (kind) {
                case Kind::kPhoto:
                    // The sum is unsigned and the cast keeps its low byte, so values wrap at the
                    // ends instead of clamping: at x = 0 a noise of -4 stores 252, and at x = 999
                    // the gradient's 254 plus 4 stores 2.
                    row[3 * x] = static_cast<uint8_t>(x * 255 / kWidth + noise);
                    row[3 * x + 1] = static_cast<uint8_t>(y * 255 / kHeight + noise);
                    row[3 * x + 2] = static_cast<uint8_t>((x + y) / 7 + 4 * noise);
                    break;
                case Kind::kDrawing: {
                    // Rectangles of 120 x 90 pixels, nine to a row (999 / 120 = 8), numbered row
                    // by row. The last is 8 + 8 * 9 = 80, and the remainder takes it back to
                    // colour 16, so the index stays inside the 64 colours.
                    const uint32_t c = colours[(x / 120 + y / 90 * 9) % colours.size()];
                    row[3 * x] = static_cast<uint8_t>(c);
                    row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
                    break;
                }
                case Kind::kPalette:
                    row[x] = static_cast<uint8_t>((x + 2 * y) / 11 + noise);
                    break;
                case Kind::kNoise:
                    row[3 * x] = static_cast<uint8_t>(random());
                    row[3 * x + 1] = static_cast<uint8_t>(random());
                    row[3 * x + 2] = static_cast<uint8_t>(random());
                    break;
            }
        }
    }
    return p;
}

void PngWrite(benchmark::State& state, Kind kind, Writer which) {
    const Picture picture = MakePicture(kind);
    // Made before the loop so that starting the pool is not timed.
    tools::WorkPool pool(4, true);
    std::FILE* sink = std::tmpfile();
    long bytes = 0;
    for (auto _ : state) {
        tools::PngSettings settings;
        if (which == Writer::kFour) settings.pool = &pool;
        // Both writers are constructed on each pass, whichever is used, so that cost is the same
        // in the compared cases.
        reference::PngWriter first;
        tools::PngWriter own(settings);
        tools::PictureWriter& writer =
            which == Writer::kReference ? static_cast<tools::PictureWriter&>(first) : own;
        std::string error;
        // Each pass writes over the one before, so the file does not grow with the iterations.
        std::rewind(sink);
        bool ok = writer.Begin(sink, picture, &error);
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = writer.WriteRow(picture.Row(y), &error);
        // A failed Begin or WriteRow leaves ok false, and Finish is then not called; either way
        // the error text ends the case.
        if (!ok || !writer.Finish(&error)) state.SkipWithError(error.c_str());
        bytes = std::ftell(sink);
    }
    std::fclose(sink);
    state.counters["png_bytes"] = static_cast<double>(bytes);
    // The rate counts the picture's bytes going in, not the PNG bytes coming out, so a better
    // compressed file does not look slower.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * picture.rowBytes *
                            picture.height);
}

// The case with the pool is measured by wall clock: by default the library goes by the main
// thread's CPU time, which would leave out the work done on the pool's threads.
#define TAVRIN_PNG_CASES(label, kind)                                                       \
    BENCHMARK_CAPTURE(PngWrite, label##_Reference, kind, Writer::kReference)               \
        ->Unit(benchmark::kMillisecond);                                                   \
    BENCHMARK_CAPTURE(PngWrite, label, kind, Writer::kOne)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(PngWrite, label##_FourThreads, kind, Writer::kFour)                  \
        ->Unit(benchmark::kMillisecond)->UseRealTime()

TAVRIN_PNG_CASES(Photo, Kind::kPhoto);
TAVRIN_PNG_CASES(Drawing, Kind::kDrawing);
TAVRIN_PNG_CASES(Palette, Kind::kPalette);
TAVRIN_PNG_CASES(Noise, Kind::kNoise);

}  // namespace
}  // namespace tavrin::bench
