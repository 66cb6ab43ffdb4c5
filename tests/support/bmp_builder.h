// Builds small BMP files in memory for tests: headers, masks, palette and pixel bytes, each
// overridable so that broken files are as easy to make as good ones.
#ifndef TAVRIN_TESTS_SUPPORT_BMP_BUILDER_H
#define TAVRIN_TESTS_SUPPORT_BMP_BUILDER_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bmpformat/bmp_layout.h"

namespace tavrin::test {

using Rgb = std::array<uint8_t, 3>;  // red, green, blue

class BmpBuilder {
  public:
    // A Windows file (40-byte header). The height is stored as given: negative for top-down.
    static BmpBuilder Windows(int32_t width, int32_t height, uint16_t bitCount,
                              uint32_t compression = 0) {
        BmpBuilder b;
        b.os2_ = false;
        b.width_ = width;
        b.height_ = height;
        b.bitCount_ = bitCount;
        b.compression_ = compression;
        return b;
    }
    // An OS/2 file (12-byte core header, 3-byte palette entries).
    static BmpBuilder Os2(uint16_t width, uint16_t height, uint16_t bitCount) {
        BmpBuilder b;
        b.os2_ = true;
        b.width_ = width;
        b.height_ = height;
        b.bitCount_ = bitCount;
        return b;
    }

    BmpBuilder& ColorsUsed(uint32_t value) {
        colorsUsed_ = value;
        return *this;
    }
    BmpBuilder& Resolution(int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
        xPels_ = xPelsPerMeter;
        yPels_ = yPelsPerMeter;
        return *this;
    }
    // Written right behind the information header, before any palette.
    BmpBuilder& Masks(uint32_t red, uint32_t green, uint32_t blue) {
        masks_ = {red, green, blue};
        return *this;
    }
    BmpBuilder& Palette(std::vector<Rgb> entries) {
        palette_ = std::move(entries);
        return *this;
    }
    // `count` entries where entry i is (i, 255 - i, i ^ 0x55), told apart in every plane.
    BmpBuilder& DistinctPalette(uint32_t count) {
        palette_.clear();
        for (uint32_t i = 0; i < count; ++i) {
            palette_.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                static_cast<uint8_t>(i ^ 0x55)});
        }
        return *this;
    }
    // Overrides the header's size field; the header then takes that many bytes (zero-padded).
    BmpBuilder& InfoSize(uint32_t size) {
        infoSize_ = size;
        return *this;
    }
    BmpBuilder& DataOffset(uint32_t offset) {
        dataOffset_ = offset;
        return *this;
    }
    BmpBuilder& Signature(uint8_t first, uint8_t second) {
        signature_ = {first, second};
        return *this;
    }
    // The bytes behind the palette: stored rows or RLE codes.
    BmpBuilder& Pixels(std::vector<uint8_t> bytes) {
        pixels_ = std::move(bytes);
        return *this;
    }

    std::vector<uint8_t> Build() const {
        using namespace tavrin::bmp;
        const uint32_t standardSize = os2_ ? kCoreHeaderSize : kInfoHeaderSize;
        const uint32_t infoSize = infoSize_.value_or(standardSize);
        const uint32_t headerBytes = std::max(infoSize, standardSize);
        const uint32_t entryBytes = os2_ ? kOs2PaletteEntry : kWindowsPaletteEntry;
        const uint32_t maskBytes = masks_ ? 12 : 0;
        const uint32_t offset =
            dataOffset_.value_or(kFileHeaderSize + headerBytes + maskBytes +
                                 entryBytes * static_cast<uint32_t>(palette_.size()));
        std::vector<uint8_t> out(kFileHeaderSize + headerBytes, 0);
        out[0] = signature_[0];
        out[1] = signature_[1];
        StoreU32(&out[kFhDataOffset], offset);
        uint8_t* info = &out[kFileHeaderSize];
        StoreU32(info + kIhSize, infoSize);
        if (os2_) {
            StoreU16(info + kChWidth, static_cast<uint16_t>(width_));
            StoreU16(info + kChHeight, static_cast<uint16_t>(height_));
            StoreU16(info + kChPlanes, 1);
            StoreU16(info + kChBitCount, bitCount_);
        } else {
            StoreU32(info + kIhWidth, static_cast<uint32_t>(width_));
            StoreU32(info + kIhHeight, static_cast<uint32_t>(height_));
            StoreU16(info + kIhPlanes, 1);
            StoreU16(info + kIhBitCount, bitCount_);
            StoreU32(info + kIhCompression, compression_);
            StoreU32(info + kIhImageSize, static_cast<uint32_t>(pixels_.size()));
            StoreU32(info + kIhXPelsPerMeter, static_cast<uint32_t>(xPels_));
            StoreU32(info + kIhYPelsPerMeter, static_cast<uint32_t>(yPels_));
            StoreU32(info + kIhColorsUsed, colorsUsed_);
        }
        if (masks_) {
            for (uint32_t mask : *masks_) {
                uint8_t bytes[4];
                StoreU32(bytes, mask);
                out.insert(out.end(), bytes, bytes + 4);
            }
        }
        for (const Rgb& rgb : palette_) {
            out.push_back(rgb[2]);
            out.push_back(rgb[1]);
            out.push_back(rgb[0]);
            if (!os2_) out.push_back(0);
        }
        out.insert(out.end(), pixels_.begin(), pixels_.end());
        StoreU32(&out[kFhFileSize], static_cast<uint32_t>(out.size()));
        return out;
    }

  private:
    BmpBuilder() = default;
    bool os2_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint16_t bitCount_ = 0;
    uint32_t compression_ = 0;
    uint32_t colorsUsed_ = 0;
    int32_t xPels_ = 0;
    int32_t yPels_ = 0;
    std::optional<std::array<uint32_t, 3>> masks_;
    std::vector<Rgb> palette_;
    std::optional<uint32_t> infoSize_;
    std::optional<uint32_t> dataOffset_;
    std::array<uint8_t, 2> signature_ = {'B', 'M'};
    std::vector<uint8_t> pixels_;
};

// Stored pixel data for rows given top row first: each row padded to `storedRowBytes` with
// `pad`, the rows bottom-up unless `topDown`.
inline std::vector<uint8_t> StoredRows(const std::vector<std::vector<uint8_t>>& rowsTopFirst,
                                       uint32_t storedRowBytes, bool topDown = false,
                                       uint8_t pad = 0) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < rowsTopFirst.size(); ++i) {
        const auto& row = rowsTopFirst[topDown ? i : rowsTopFirst.size() - 1 - i];
        std::vector<uint8_t> stored(storedRowBytes, pad);
        std::copy(row.begin(), row.begin() + std::min<std::size_t>(row.size(), storedRowBytes),
                  stored.begin());
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_SUPPORT_BMP_BUILDER_H
