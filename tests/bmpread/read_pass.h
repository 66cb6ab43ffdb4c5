// Drives whole read passes through the loaded module as a host does, for the read tests.
#ifndef TAVRIN_TESTS_BMPREAD_READ_PASS_H
#define TAVRIN_TESTS_BMPREAD_READ_PASS_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/exports.h"
#include "tests/support/host_raise.h"
#include "tests/support/memory_stream.h"
#include "tests/support/module_fixture.h"

namespace tavrin::test {

struct ReadExports {
    RDReadHeaderFn readHeader = Export<RDReadHeaderFn>("RDReadHeader");
    RDSetupReadingFn setupReading = Export<RDSetupReadingFn>("RDSetupReading");
    RDReadBandFn readBand = Export<RDReadBandFn>("RDReadBand");
    RDCleanUpFn cleanUp = Export<RDCleanUpFn>("RDCleanUp");
};

inline const ReadExports& Read() {
    static const ReadExports exports;
    return exports;
}

enum class BandOrder { FileOrder, TopFirst };

struct PassResult {
    int32_t headerStatus = -1;
    int32_t bandStatus = CONV_OK;  // the first band that failed, else CONV_OK
    uint32_t failedRow = 0;        // bandFirstRow of that band
    bool chainIntact = true;       // the exception chain was the same after every export
    ConvImageDesc desc{};
    std::array<uint8_t, 768> palette{};
    std::vector<uint8_t> rows;  // the picture top row first, rowBytes each
    uint32_t row(uint32_t y, uint32_t x) const { return rows[y * desc.rowBytes + x]; }
    const uint8_t* Row(uint32_t y) const { return rows.data() + y * desc.rowBytes; }
};

// One read pass: set-up, every band (sequential files one row per call from the bottom up,
// others in bands of bandHeight in `order`), clean-up. Stops at the first failed band.
// `beforeBands` runs after the set-up, e.g. to change how the stream delivers.
template <typename BeforeBands>
PassResult ReadPass(MemoryStream& stream, BandOrder order, uint8_t fill, BeforeBands beforeBands) {
    const ReadExports& rd = Read();
    PassResult result;
    const void* chain = ExceptionChainHead();
    auto checkChain = [&] {
        result.chainIntact = result.chainIntact && ExceptionChainHead() == chain;
    };
    result.palette.fill(0xEE);
    result.desc.stream = &stream;
    result.desc.palette = result.palette.data();
    result.headerStatus = rd.readHeader(&result.desc, 0, 0);
    checkChain();
    if (result.headerStatus != CONV_OK) return result;
    beforeBands();
    ConvImageDesc& desc = result.desc;
    rd.setupReading(&desc);
    const uint32_t height = desc.height;
    const uint32_t bandHeight = desc.accessMode == 3 ? desc.bandHeight : 1;
    result.rows.assign(static_cast<std::size_t>(height) * desc.rowBytes, fill);
    std::vector<uint8_t> band(static_cast<std::size_t>(bandHeight) * desc.rowBytes);
    std::vector<std::pair<uint32_t, uint32_t>> bands;  // first row, rows
    for (uint32_t bottom = height; bottom > 0;) {
        uint32_t rows = std::min(bandHeight, bottom);
        bands.push_back({bottom - 1, rows});
        bottom -= rows;
    }
    if (order == BandOrder::TopFirst && desc.accessMode == 3) {
        std::reverse(bands.begin(), bands.end());
    }
    for (auto [first, rows] : bands) {
        std::fill(band.begin(), band.end(), fill);
        desc.bandFirstRow = first;
        desc.bandRows = rows;
        int32_t status = rd.readBand(&desc, band.data());
        checkChain();
        for (uint32_t j = 0; j < rows; ++j) {
            std::memcpy(&result.rows[static_cast<std::size_t>(first - j) * desc.rowBytes],
                        &band[static_cast<std::size_t>(j) * desc.rowBytes], desc.rowBytes);
        }
        if (status != CONV_OK) {
            result.bandStatus = status;
            result.failedRow = first;
            break;
        }
    }
    rd.cleanUp(&desc);
    return result;
}

inline PassResult ReadPass(MemoryStream& stream, BandOrder order = BandOrder::FileOrder,
                           uint8_t fill = 0xCC) {
    return ReadPass(stream, order, fill, [] {});
}

inline PassResult ReadBytes(const std::vector<uint8_t>& file,
                            BandOrder order = BandOrder::FileOrder) {
    MemoryStream stream(file);
    return ReadPass(stream, order);
}

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_BMPREAD_READ_PASS_H
