// Fuzzes the PNG writer: a random picture and settings go through PngWriter into memory, alone
// and on a pool of threads, and the file is decoded by libpng and compared with the picture.
//
// The input's last eight bytes choose the picture and the settings: p[0] the depth (bits 0-1:
// 1, 4, 8 or 24 bits), the level (bits 2-5, folded into 1..9) and the pool (bits 6-7: 2 to 5
// threads); p[1..3] the width (12 bits) and height (12 bits), each at least 1; p[4..5] the
// filtered bytes per group (0: the writer's own); p[6] bit 0 a resolution. The rest gives the
// palette and the pixels, repeated as needed, with p[7] added to every byte of each next round
// so that a repeat is no exact copy.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/uncovered.h"
#include "tools/formats/png_io.h"
#include "tools/formats/work_pool.h"

namespace {

using tavrin::fuzz::Check;
using namespace tavrin::tools;

// Pixel bytes of one picture: larger pictures find nothing new and cost time.
constexpr uint64_t kFuzzPixelBytes = 96 * 1024;
constexpr std::size_t kParameterBytes = 8;
constexpr uint64_t kMaxGroups = 16;
constexpr uint16_t kDepths[4] = {1, 4, 8, 24};

TAVRIN_UNCOVERED std::string Write(const Picture& picture, const PngSettings& settings) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    Check(f != nullptr);
    PngWriter writer(settings);
    std::string error;
    bool ok = writer.Begin(f, picture, &error);
    for (uint32_t y = 0; ok && y < picture.height; ++y)
        ok = writer.WriteRow(picture.Row(y), &error);
    if (ok) ok = writer.Finish(&error);
    std::fclose(f);
    Check(ok);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

TAVRIN_UNCOVERED void CheckDecodes(const std::string& bytes, const Picture& want) {
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    Check(f != nullptr);
    Picture got;
    std::string error;
    Check(ReadPng(f, &got, 0, &error));
    std::fclose(f);
    Check(got.width == want.width && got.height == want.height);
    Check(got.bitCount == want.bitCount);
    Check(got.xPixelsPerMetre == want.xPixelsPerMetre);
    if (want.bitCount <= 8) {
        for (int i = 0; i < 1 << want.bitCount; ++i)
            Check(got.palette[i] == want.palette[i]);
    }
    for (uint32_t y = 0; y < want.height; ++y)
        Check(std::memcmp(got.Row(y), want.Row(y), want.rowBytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kParameterBytes + 1) return 0;
    const uint8_t* p = data + size - kParameterBytes;
    const std::size_t sourceBytes = size - kParameterBytes;
    Picture picture;
    const uint16_t bits = kDepths[p[0] & 3];
    const uint32_t width = 1 + ((p[1] | p[2] << 8) & 0xFFF);
    const uint32_t height = 1 + ((p[2] >> 4 | p[3] << 4) & 0xFFF);
    if (static_cast<uint64_t>(Picture::RowBytesFor(width, bits)) * height > kFuzzPixelBytes)
        return 0;
    picture.Allocate(width, height, bits);
    std::size_t at = 0;
    uint8_t round = 0;
    auto next = [&] {
        if (at == sourceBytes) {
            at = 0;
            round = static_cast<uint8_t>(round + p[7]);
        }
        return static_cast<uint8_t>(data[at++] + round);
    };
    if (bits <= 8) {
        for (int i = 0; i < 1 << bits; ++i)
            picture.palette[i] = {next(), next(), next()};
    }
    const uint64_t lineBits = static_cast<uint64_t>(width) * bits;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = picture.Row(y);
        for (uint64_t i = 0; i < (lineBits + 7) / 8; ++i)
            row[i] = next();
        // Bits after the last pixel stay zero, as the reader leaves them.
        if (lineBits % 8 != 0)
            row[lineBits / 8] &= static_cast<uint8_t>(0xFF << (8 - lineBits % 8));
    }
    if (p[6] & 1) {
        picture.xPixelsPerMetre = 3780;
        picture.yPixelsPerMetre = 3780;
    }
    PngSettings settings;
    settings.level = 1 + ((p[0] >> 2) & 15) % 9;
    // Each group costs a deflate stream of its own, a quarter megabyte made and cleared, so the
    // groups are kept to kMaxGroups: small enough that small pictures still span many.
    const uint64_t filtered = (static_cast<uint64_t>(picture.rowBytes) + 1) * height;
    settings.groupBytes = p[4] | p[5] << 8;
    if (settings.groupBytes != 0)
        settings.groupBytes = std::max<std::size_t>(settings.groupBytes, filtered / kMaxGroups);
    const std::string alone = Write(picture, settings);
    CheckDecodes(alone, picture);
    // One pool per size, kept across inputs: threads are costly to start for each.
    static WorkPool* pools[4] = {};
    const int pool = p[0] >> 6;
    if (pools[pool] == nullptr) pools[pool] = new WorkPool(2 + pool, true);
    settings.pool = pools[pool];
    Check(Write(picture, settings) == alone);
    return 0;
}
