// Fuzzes the bound to which a BMP on standard input is spooled. The input's last byte chooses the
// pixel limit; the rest is the file. What must hold: a read pass through the program's header
// view gives the same headers, palette, statuses and rows over the file cut at its bound as over
// the whole file, so that refusing what lies past the bound never changes what a picture reads
// as; and a picture that the bound calls over the limit is one whose set-up says so.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/exports.h"
#include "tests/support/memory_stream.h"
#include "tools/files/input_bound.h"
#include "tools/formats/bmp_header_view.h"

namespace {

using tavrin::test::MemoryStream;
using tavrin::tools::BmpHeaderView;

// Pictures whose delivered bytes exceed this are set up but not read (as in read_fuzz).
constexpr uint64_t kFuzzByteLimit = 8u << 20;
// Limits the last byte chooses between: none, and small ones that pictures here reach.
constexpr uint64_t kPixelLimits[] = {0, 1, 64, 4096, 1u << 16};

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Everything a read pass shows its host, in order.
struct PassResult {
    int32_t status = 0;
    std::vector<uint8_t> record;  // the set-up's fields and the palette
    std::vector<int32_t> bandStatuses;
    std::vector<uint8_t> rows;
    uint32_t width = 0;
    uint32_t height = 0;
};

PassResult ReadThroughView(const std::vector<uint8_t>& file) {
    PassResult result;
    MemoryStream stream(file);
    BmpHeaderView view(&stream, file.size());
    std::vector<uint8_t> palette(768);
    ConvImageDesc desc{};
    desc.stream = &view;
    desc.palette = palette.data();
    result.status = RDReadHeader(&desc, 0, 0);
    if (result.status != CONV_OK) return result;
    RDSetupReading(&desc);
    result.width = desc.width;
    result.height = desc.height;
    const uint32_t fields[] = {desc.width,    desc.height,     desc.bitCount,
                               desc.rowBytes, desc.accessMode, desc.bandHeight,
                               desc.xResolution, desc.yResolution};
    const auto* fieldBytes = reinterpret_cast<const uint8_t*>(fields);
    result.record.assign(fieldBytes, fieldBytes + sizeof fields);
    result.record.insert(result.record.end(), palette.begin(), palette.end());
    const uint64_t bytes = static_cast<uint64_t>(desc.rowBytes) * desc.height;
    if (bytes <= kFuzzByteLimit) {
        const uint32_t bandHeight = desc.accessMode == 3 ? desc.bandHeight : 1;
        for (uint32_t bottom = desc.height; bottom > 0;) {
            const uint32_t rows = bottom < bandHeight ? bottom : bandHeight;
            desc.bandFirstRow = bottom - 1;
            desc.bandRows = rows;
            std::vector<uint8_t> band(static_cast<std::size_t>(rows) * desc.rowBytes);
            const int32_t status = RDReadBand(&desc, band.data());
            result.bandStatuses.push_back(status);
            if (status != CONV_OK) break;
            result.rows.insert(result.rows.end(), band.begin(), band.end());
            bottom -= rows;
        }
    }
    RDCleanUp(&desc);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint64_t maxPixels = kPixelLimits[data[size - 1] % std::size(kPixelLimits)];
    const std::vector<uint8_t> file(data, data + size - 1);
    tavrin::tools::InputBoundAnswer answer;
    const std::size_t head = std::min(file.size(), tavrin::tools::kBoundHeadBytes);
    if (!tavrin::tools::BmpInputBound(file.data(), head, maxPixels, &answer)) return 0;

    const PassResult whole = ReadThroughView(file);
    if (answer.overLimit) {
        // Only the header is kept: the program refuses the picture by its size from it.
        Check(whole.status != CONV_OK || maxPixels == 0 ||
              static_cast<uint64_t>(whole.width) * whole.height > maxPixels);
        return 0;
    }
    if (answer.bytes >= file.size()) return 0;
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(answer.bytes));
    const PassResult kept = ReadThroughView(cut);
    Check(kept.status == whole.status);
    Check(kept.record == whole.record);
    Check(kept.bandStatuses == whole.bandStatuses);
    Check(kept.rows == whole.rows);
    return 0;
}
