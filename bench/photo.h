// Photo-like pictures for the benchmarks, and their RLE codes as Tavrin and ImageMagick write
// them.
#ifndef TAVRIN_BENCH_PHOTO_H
#define TAVRIN_BENCH_PHOTO_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_encode.h"
#include "tests/support/bmp_builder.h"

namespace tavrin::bench {

constexpr int32_t kPhotoWidth = 4000;
constexpr int32_t kPhotoHeight = 3000;

// Stored rows (bottom-up, padded) of an 8- or 4-bit picture as a photograph reduced to a palette
// gives it: a smooth field of slow gradients with sensor noise, so that runs are mostly a few
// pixels long and broken by noisy stretches.
inline std::vector<uint8_t> PhotoRows(uint16_t bits) {
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kPhotoWidth, bits));
    std::vector<uint8_t> rows(static_cast<std::size_t>(rowBytes) * kPhotoHeight);
    uint32_t seed = 11;
    const double levels = bits == 8 ? 256.0 : 16.0;
    for (int32_t y = 0; y < kPhotoHeight; ++y) {
        uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int32_t x = 0; x < kPhotoWidth; ++x) {
            double field = 0.5 + 0.25 * std::sin(x / 310.0 + y / 470.0) +
                           0.2 * std::cos(x / 130.0 - y / 210.0) * std::sin(y / 90.0);
            seed = seed * 1664525u + 1013904223u;
            double noise = ((seed >> 24) % 5 - 2.0) / 1.6;  // -1.25 .. 1.25 levels
            int32_t v = static_cast<int32_t>(field * (levels - 1) + noise + 0.5);
            v = v < 0 ? 0 : (v > levels - 1 ? static_cast<int32_t>(levels - 1) : v);
            if (bits == 8) {
                row[x] = static_cast<uint8_t>(v);
            } else {
                row[x / 2] = static_cast<uint8_t>(row[x / 2] | (x % 2 == 0 ? v << 4 : v));
            }
        }
    }
    return rows;
}

// The picture's RLE codes, row by row as the module's write pass stores them, closed by an end
// of bitmap.
inline std::vector<uint8_t> TavrinCodes(const std::vector<uint8_t>& rows, uint16_t bits) {
    const auto rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(kPhotoWidth, bits));
    std::vector<uint8_t> codes;
    std::vector<uint8_t> work(RleWorkRowBytes(rowBytes));
    for (int32_t y = 0; y < kPhotoHeight; ++y) {
        const uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        int32_t n = bits == 8 ? EncodeRle8Row(row, work.data(), kPhotoWidth)
                              : EncodeRle4Row(row, work.data(), kPhotoWidth);
        codes.insert(codes.end(), work.begin(), work.begin() + n);
    }
    codes.push_back(0);
    codes.push_back(bmp::kRleEndOfBitmap);
    return codes;
}

inline std::vector<uint8_t> RleFile(const std::vector<uint8_t>& codes, uint16_t bits) {
    return test::BmpBuilder::Windows(kPhotoWidth, kPhotoHeight, bits, bits == 8 ? 1 : 2)
        .DistinctPalette(1u << bits)
        .Pixels(codes)
        .Build();
}

// The 8-bit picture stored as RLE-8 by ImageMagick (/usr/bin/convert ... -compress RLE BMP3:),
// read back whole; empty when ImageMagick is missing or wrote no RLE-8 file.
inline std::vector<uint8_t> MagickRle8File(const std::vector<uint8_t>& rows) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "photo8.bmp";
    const fs::path out = dir / "photo8-rle.bmp";
    {
        std::vector<uint8_t> file = test::BmpBuilder::Windows(kPhotoWidth, kPhotoHeight, 8)
                                        .DistinctPalette(256)
                                        .Pixels(rows)
                                        .Build();
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    const std::string command = "/usr/bin/convert '" + in.string() +
                                "' -compress RLE 'BMP3:" + out.string() + "' 2>/dev/null";
    std::vector<uint8_t> file;
    if (std::system(command.c_str()) == 0) {
        std::ifstream stream(out, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    if (file.size() < 54 ||
        bmp::LoadU32(&file[bmp::kFileHeaderSize + bmp::kIhCompression]) != bmp::kCompressionRle8)
        file.clear();
    return file;
}

}  // namespace tavrin::bench

#endif  // TAVRIN_BENCH_PHOTO_H
