// The PNG chunk reader that allocates only as bytes arrive.
#include "tools/formats/png_chunks.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tavrin::tools {
namespace {

constexpr std::size_t kPhysBytes = 9;
constexpr uint8_t kPhysUnitMetre = 1;
// PNG's own bound on a chunk's length.
constexpr uint32_t kPngMaxChunkLength = 0x7FFFFFFF;

// A chunk's type as libpng names it in its messages: letters as they are, other bytes in hex.
std::string ChunkName(const uint8_t* type) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const int letter = type[i] & ~0x20;
        if (letter >= 'A' && letter <= 'Z') {
            name += static_cast<char>(type[i]);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "[%02X]", type[i]);
            name += hex;
        }
    }
    return name;
}

bool ReadExactly(std::FILE* file, uint8_t* into, std::size_t length, std::string* error) {
    if (std::fread(into, 1, length, file) == length) return true;
    *error = std::ferror(file) ? std::strerror(errno) : "the file is truncated";
    return false;
}

// Appends `length` bytes of `file` to `bytes`, a step at a time. The room grows by doubling,
// but never past what the step in hand needs, so that a claimed length costs nothing until its
// bytes are there.
bool AppendFromFile(std::FILE* file, uint64_t length, std::vector<uint8_t>* bytes,
                    std::string* error) {
    uint8_t step[kPngChunkStepBytes];
    for (uint64_t left = length; left > 0;) {
        const std::size_t take =
            left < sizeof step ? static_cast<std::size_t>(left) : sizeof step;
        if (!ReadExactly(file, step, take, error)) return false;
        const std::size_t size = bytes->size();
        if (take > bytes->max_size() - size) {
            *error = "out of memory";
            return false;
        }
        try {
            if (size + take > bytes->capacity()) {
                const std::size_t doubled =
                    bytes->capacity() <= bytes->max_size() / 2 ? 2 * bytes->capacity() : size + take;
                bytes->reserve(doubled > size + take ? doubled : size + take);
            }
            bytes->insert(bytes->end(), step, step + take);
        } catch (const std::bad_alloc&) {
            *error = "out of memory";
            return false;
        } catch (const std::length_error&) {
            *error = "out of memory";
            return false;
        }
        left -= take;
    }
    return true;
}

bool Skip(std::FILE* file, uint64_t length, std::string* error) {
    uint8_t skip[4096];
    for (uint64_t left = length; left > 0;) {
        const std::size_t step = left < sizeof skip ? static_cast<std::size_t>(left) : sizeof skip;
        if (!ReadExactly(file, skip, step, error)) return false;
        left -= step;
    }
    return true;
}

}  // namespace

bool ReadPngChunks(std::FILE* file, const PngKind& kind, std::vector<uint8_t>* bytes,
                   PngChunkInfo* info, std::string* error) {
    bool seenData = false;
    for (;;) {
        uint8_t head[kPngChunkHeadBytes];
        if (!ReadExactly(file, head, sizeof head, error)) return false;
        const uint32_t length = BigEndian32(head);
        const uint8_t* type = head + 4;
        if (length > kPngMaxChunkLength) {
            *error = "the PNG data is damaged";
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            const int letter = type[i] & ~0x20;
            if (letter < 'A' || letter > 'Z') {
                *error = ChunkName(type) + ": invalid chunk type";
                return false;
            }
        }
        const bool isData = std::memcmp(type, "IDAT", 4) == 0;
        const bool isTransparency = std::memcmp(type, "tRNS", 4) == 0;
        const bool critical = (type[0] & 0x20) == 0;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == kPhysBytes) {
            uint8_t chunk[4 + kPhysBytes + kPngChunkCrcBytes];
            std::memcpy(chunk, type, 4);
            if (!ReadExactly(file, chunk + 4, kPhysBytes + kPngChunkCrcBytes, error)) return false;
            const uint8_t* data = chunk + 4;
            if (!seenData && data[8] == kPhysUnitMetre &&
                PngCrc(chunk, 4 + kPhysBytes) == BigEndian32(data + kPhysBytes)) {
                info->xPixelsPerMetre = BigEndian32(data);
                info->yPixelsPerMetre = BigEndian32(data + 4);
            }
            continue;
        }
        const uint64_t rest = static_cast<uint64_t>(length) + kPngChunkCrcBytes;
        if (critical || (isTransparency && !seenData)) {
            const std::size_t at = bytes->size();
            try {
                bytes->insert(bytes->end(), head, head + sizeof head);
            } catch (const std::exception&) {
                *error = "out of memory";
                return false;
            }
            if (!AppendFromFile(file, rest, bytes, error)) return false;
            const uint8_t* chunk = bytes->data() + at + 4;  // the type, then the data
            // A wrong CRC on a critical chunk is an error, with libpng's words for it; Wine's
            // decoder does not check.
            const bool crcRight = PngCrc(chunk, 4 + length) == BigEndian32(chunk + 4 + length);
            if (critical && !crcRight) {
                *error = ChunkName(type) + ": CRC error";
                return false;
            }
            if (isTransparency) {
                const bool valid =
                    kind.palette ? length >= 1 && length <= 256 : length == (kind.color ? 6u : 2u);
                if (!valid || kind.alpha || !crcRight) {
                    bytes->resize(at);  // ignored, and not given to the decoder either
                    continue;
                }
                info->hasTransparency = true;
            }
        } else if (!Skip(file, rest, error)) {
            return false;
        }
        if (isData) seenData = true;
        if (std::memcmp(type, "IEND", 4) == 0) return true;
    }
}

}  // namespace tavrin::tools
