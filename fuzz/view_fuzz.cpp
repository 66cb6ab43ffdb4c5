// Fuzzes the program's 40-byte view of the later BMP headers with the read pass behind it. The
// input's last byte chooses the pieces in which the view is read back; the rest is the file.
// What must hold: the view gives the same bytes read whole or in pieces; the read set-up refuses
// exactly the files whose verdict says it will; and the bands of an uncompressed file all read
// exactly when the verdict calls it readable with no rows to fill.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/exports.h"
#include "tests/support/memory_stream.h"
#include "tools/formats/bmp_header_view.h"

namespace {

using tavrin::test::MemoryStream;
using tavrin::tools::BmpHeaderView;

// Pictures whose delivered bytes exceed this are set up but not read (as in read_fuzz).
constexpr uint64_t kFuzzByteLimit = 8u << 20;
// The view's bytes compared, from its start.
constexpr int32_t kCompareBytes = 1 << 16;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void CompareReads(BmpHeaderView& view, int32_t step) {
    std::vector<uint8_t> whole(kCompareBytes), pieces(kCompareBytes);
    Check(view.Seek(0, 0, 0) != 0);
    const int32_t got = view.Read(whole.data(), kCompareBytes);
    int32_t at = 0;
    while (at < kCompareBytes) {
        // Only where the whole read stopped may a seek fail (a file offset past 2^31 - 1).
        if (view.Seek(at, 0, 0) == 0) {
            Check(at == got);
            break;
        }
        const int32_t n = view.Read(pieces.data() + at, std::min(step, kCompareBytes - at));
        if (n <= 0) break;
        at += n;
    }
    Check(at == got &&
          std::memcmp(whole.data(), pieces.data(), static_cast<std::size_t>(got)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[size - 1];
    const std::vector<uint8_t> file(data, data + size - 1);
    MemoryStream stream(file);
    BmpHeaderView view(&stream, file.size());
    if (view.isBmp()) CompareReads(view, 1 + options % 61);

    std::vector<uint8_t> palette(768);
    ConvImageDesc desc{};
    desc.stream = &view;
    desc.palette = palette.data();
    const int32_t status = RDReadHeader(&desc, 0, 0);
    if (view.isBmp()) Check((status != CONV_OK) == view.verdict().refusedAtSetUp);
    if (status != CONV_OK) return 0;
    RDSetupReading(&desc);
    const uint64_t bytes = static_cast<uint64_t>(desc.rowBytes) * desc.height;
    if (bytes <= kFuzzByteLimit) {
        const uint32_t bandHeight = desc.accessMode == 3 ? desc.bandHeight : 1;
        bool allRead = true;
        for (uint32_t bottom = desc.height; bottom > 0;) {
            const uint32_t rows = bottom < bandHeight ? bottom : bandHeight;
            desc.bandFirstRow = bottom - 1;
            desc.bandRows = rows;
            std::vector<uint8_t> band(static_cast<std::size_t>(rows) * desc.rowBytes);
            if (RDReadBand(&desc, band.data()) != CONV_OK) {
                allRead = false;
                break;
            }
            bottom -= rows;
        }
        // The module fails the bands the file does not hold; the program fills those rows.
        const tavrin::tools::BmpVerdict& verdict = view.verdict();
        if (!view.facts().rle()) {
            Check(allRead == (verdict.readable && verdict.rowsFilled == 0) || desc.height == 0);
        }
    }
    RDCleanUp(&desc);
    return 0;
}
