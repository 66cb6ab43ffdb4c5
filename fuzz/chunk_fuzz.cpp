// Fuzzes the PNG chunk reader that gathers a file for the Windows codec: the chunks after IHDR as
// arbitrary bytes. Whatever the chunks claim, the bytes kept are at most those that arrived and
// the memory taken at most twice that or one step more; on success the bytes kept are whole
// chunks ending with IEND, every critical one with its right CRC, and a transparency chunk is
// reported only when one was kept.
//
// The input's last byte gives the picture's kind: bits 0-2 the bit depth (1, 2, 4, 8, 16),
// bit 3 palette, bit 4 colour, bit 5 alpha; the bytes before it are the chunks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/uncovered.h"
#include "tools/formats/png_chunks.h"

namespace {

using tavrin::fuzz::Check;
namespace tools = tavrin::tools;

// The lead that the reader's caller has already put in front of the chunks.
constexpr std::size_t kLeadBytes = tools::kPngLeadBytes;

// The chunks as a file: in memory on Linux, a temporary file where there is no fmemopen.
TAVRIN_UNCOVERED std::FILE* OpenBytes(const uint8_t* data, std::size_t size) {
#if defined(_WIN32)
    std::FILE* file = std::tmpfile();
    if (file != nullptr && size > 0) {
        Check(std::fwrite(data, 1, size, file) == size);
    }
    if (file != nullptr) std::rewind(file);
    return file;
#else
    // fmemopen wants a buffer of at least one byte.
    static const uint8_t kNothing = 0;
    return fmemopen(const_cast<uint8_t*>(size > 0 ? data : &kNothing), size, "rb");
#endif
}

// Whole chunks from `at` to the end, the last IEND, every critical one's CRC right; whether a
// tRNS chunk is among them.
TAVRIN_UNCOVERED void CheckKept(const std::vector<uint8_t>& kept, bool* transparency) {
    std::size_t at = kLeadBytes;
    bool ended = false;
    while (at < kept.size()) {
        Check(!ended);
        Check(kept.size() - at >= tools::kPngChunkHeadBytes + tools::kPngChunkCrcBytes);
        const uint32_t length = tools::BigEndian32(kept.data() + at);
        Check(length <= kept.size() - at - tools::kPngChunkHeadBytes - tools::kPngChunkCrcBytes);
        const uint8_t* type = kept.data() + at + 4;
        const bool critical = (type[0] & 0x20) == 0;
        Check(critical || std::memcmp(type, "tRNS", 4) == 0);
        if (critical) {
            Check(tools::PngCrc(type, 4 + length) == tools::BigEndian32(type + 4 + length));
        }
        if (std::memcmp(type, "tRNS", 4) == 0) *transparency = true;
        ended = std::memcmp(type, "IEND", 4) == 0;
        at += tools::kPngChunkHeadBytes + length + tools::kPngChunkCrcBytes;
    }
    Check(ended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    const int kDepths[] = {1, 2, 4, 8, 16};
    tools::PngKind kind;
    kind.bitDepth = kDepths[(options & 7) % 5];
    kind.palette = (options & 8) != 0;
    kind.color = (options & 16) != 0;
    kind.alpha = (options & 32) != 0;
    const std::size_t chunkBytes = size - 1;
    std::FILE* file = OpenBytes(data, chunkBytes);
    if (file == nullptr) return 0;
    std::vector<uint8_t> kept(kLeadBytes, 0);
    kept.shrink_to_fit();
    tools::PngChunkInfo info;
    std::string error;
    const bool ok = tools::ReadPngChunks(file, kind, &kept, &info, &error);
    std::fclose(file);
    Check(kept.size() <= kLeadBytes + chunkBytes);
    Check(kept.capacity() <= 2 * (kLeadBytes + chunkBytes) + tools::kPngChunkStepBytes);
    Check(ok == error.empty());
    if (ok) {
        bool transparency = false;
        CheckKept(kept, &transparency);
        Check(info.hasTransparency == transparency);
    }
    return 0;
}
