// Fuzzes the host program's netpbm reader: any bytes are read as a picture, within a pixel cap;
// a picture that reads is written back in the form that fits it and must read back to the same
// rows, with clear padding, and the reader must neither read past the first picture's rows nor
// fail once Begin has taken the header and every row is there.
//
// The input's last byte chooses the form written back: bit 0 PAM, else the PBM, PGM or PPM that
// fits. The whole input is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/uncovered.h"
#include "tools/formats/netpbm_read.h"
#include "tools/formats/netpbm_write.h"

namespace {

using tavrin::fuzz::Check;
using tavrin::tools::NetpbmForm;
using tavrin::tools::NetpbmReader;
using tavrin::tools::NetpbmWriter;
using tavrin::tools::Picture;

// Keeps each input fast: a header may claim any size, and rows are read until the data ends.
constexpr uint64_t kFuzzPxLimit = uint64_t{1} << 20;

struct Rows {
    bool ok = false;
    Picture header;
    std::vector<uint8_t> rows;  // top row first
};

Rows ReadRows(std::FILE* file) {
    Rows r;
    NetpbmReader reader(file);
    std::string error;
    if (!reader.Begin(&r.header, kFuzzPxLimit, &error)) {
        Check(!error.empty());
        return r;
    }
    const Picture& h = r.header;
    Check(h.pixels.empty() && h.width > 0 && h.height > 0);
    Check(h.bitCount == 1 || h.bitCount == 8 || h.bitCount == 24);
    Check(h.rowBytes == Picture::RowBytesFor(h.width, h.bitCount));
    r.rows.resize(static_cast<std::size_t>(h.rowBytes) * h.height);
    for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t* row = r.rows.data() + static_cast<std::size_t>(y) * h.rowBytes;
        std::memset(row, 0xA5, h.rowBytes);
        if (!reader.ReadRow(row, &error)) {
            Check(!error.empty());
            return r;
        }
        const uint64_t bits = static_cast<uint64_t>(h.width) * h.bitCount;
        for (uint64_t b = bits; b < uint64_t{h.rowBytes} * 8; ++b)
            Check((row[b / 8] & (0x80 >> (b % 8))) == 0);
    }
    r.ok = true;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (in == nullptr) return 0;
    const Rows first = ReadRows(in);
    std::fclose(in);
    if (!first.ok) return 0;

    char* written = nullptr;
    std::size_t writtenBytes = 0;
    std::FILE* out = open_memstream(&written, &writtenBytes);
    Check(out != nullptr);
    NetpbmWriter writer((data[size - 1] & 1) != 0 ? NetpbmForm::Pam : NetpbmForm::Pnm);
    std::string error;
    const Picture& h = first.header;
    Check(writer.Begin(out, h, &error));
    for (uint32_t y = 0; y < h.height; ++y)
        Check(writer.WriteRow(first.rows.data() + static_cast<std::size_t>(y) * h.rowBytes, &error));
    Check(writer.Finish(&error));
    Check(writer.Warnings().empty());  // the form that fits loses nothing
    std::fclose(out);

    std::FILE* again = fmemopen(written, writtenBytes, "rb");
    Check(again != nullptr);
    const Rows second = ReadRows(again);
    std::fclose(again);
    std::free(written);
    Check(second.ok);
    Check(second.header.width == h.width && second.header.height == h.height);
    Check(second.header.bitCount == h.bitCount);
    Check(second.rows == first.rows);
    return 0;
}
