// The walk copies nothing: it decodes block headers and symbols only to find where the final
// block's header and its end of block lie, and counts the bytes they stand for.
#include "tools/formats/deflate_join.h"

#include <array>

namespace tavrin::tools {
namespace {

class BitReader {
public:
    BitReader(const uint8_t* data, std::size_t bytes)
        : data_(data), bytes_(bytes), limit_(bytes * 8) {}

    std::size_t position() const { return position_; }

    // The next `count` bits (at most 24), first bit lowest; bits past the end read as zero.
    uint32_t Peek(int count) const {
        const std::size_t at = position_ >> 3;
        uint32_t word = 0;
        for (std::size_t i = 0; i < 4 && at + i < bytes_; ++i)
            word |= uint32_t{data_[at + i]} << (8 * i);
        return (word >> (position_ & 7)) & ((uint32_t{1} << count) - 1);
    }

    bool Skip(std::size_t count) {
        if (limit_ - position_ < count) return false;
        position_ += count;
        return true;
    }

    bool Read(int count, uint32_t* value) {
        *value = Peek(count);
        return Skip(static_cast<std::size_t>(count));
    }

    // The limit is a whole number of bytes, so this never passes it.
    void AlignToByte() { position_ = (position_ + 7) & ~std::size_t{7}; }

private:
    const uint8_t* data_;
    std::size_t bytes_;
    std::size_t limit_;
    std::size_t position_ = 0;
};

constexpr int kMaxCodeBits = 15;

// A canonical Huffman code as one table indexed by the next `bits` bits of the stream: each
// entry is symbol << 4 | its length, 0 where no code starts.
class Code {
public:
    // As inflate accepts them: no length over-subscribed, and the code complete unless
    // `mayBeIncomplete` and it is a single code of one bit or none at all.
    bool Build(const uint8_t* lengths, int symbols, bool mayBeIncomplete) {
        std::array<int, kMaxCodeBits + 1> counts{};
        for (int s = 0; s < symbols; ++s) ++counts[lengths[s]];
        counts[0] = 0;
        int longest = 0;
        int left = 1;
        for (int length = 1; length <= kMaxCodeBits; ++length) {
            left = (left << 1) - counts[length];
            if (left < 0) return false;
            if (counts[length] != 0) longest = length;
        }
        if (left > 0 && !(mayBeIncomplete && longest <= 1)) return false;
        bits_ = longest > 0 ? longest : 1;
        table_.assign(std::size_t{1} << bits_, 0);
        std::array<uint32_t, kMaxCodeBits + 2> next{};
        uint32_t code = 0;
        for (int length = 1; length <= kMaxCodeBits; ++length) {
            code = (code + static_cast<uint32_t>(counts[length - 1])) << 1;
            next[length] = code;
        }
        for (int s = 0; s < symbols; ++s) {
            const int length = lengths[s];
            if (length == 0) continue;
            const uint32_t value = next[length]++;
            // The stream holds a code's first bit lowest: the table is indexed reversed.
            uint32_t reversed = 0;
            for (int b = 0; b < length; ++b)
                reversed |= ((value >> b) & 1) << (length - 1 - b);
            const auto entry = static_cast<uint16_t>(s << 4 | length);
            for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << length)
                table_[i] = entry;
        }
        return true;
    }

    bool Decode(BitReader* reader, int* symbol) const {
        const uint16_t entry = table_[reader->Peek(bits_)];
        if (entry == 0) return false;
        *symbol = entry >> 4;
        return reader->Skip(entry & 15);
    }

private:
    std::vector<uint16_t> table_;
    int bits_ = 1;
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code lengths' code.
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kLiteralSymbols = 288;  // of which 286 and 287 never occur
constexpr int kDistanceSymbols = 32;  // of which 30 and 31 never occur

bool ReadDynamicCodes(BitReader* reader, Code* literals, Code* distances) {
    uint32_t literalCount = 0, distanceCount = 0, lengthCount = 0;
    if (!reader->Read(5, &literalCount) || !reader->Read(5, &distanceCount) ||
        !reader->Read(4, &lengthCount)) {
        return false;
    }
    literalCount += 257;
    distanceCount += 1;
    lengthCount += 4;
    if (literalCount > 286 || distanceCount > 30) return false;
    uint8_t lengthLengths[19] = {};
    for (uint32_t i = 0; i < lengthCount; ++i) {
        uint32_t length = 0;
        if (!reader->Read(3, &length)) return false;
        lengthLengths[kLengthOrder[i]] = static_cast<uint8_t>(length);
    }
    Code lengthCode;
    if (!lengthCode.Build(lengthLengths, 19, false)) return false;
    uint8_t lengths[286 + 30] = {};
    const uint32_t total = literalCount + distanceCount;
    for (uint32_t i = 0; i < total;) {
        int symbol = 0;
        if (!lengthCode.Decode(reader, &symbol)) return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0 || !reader->Read(2, &repeat)) return false;
            value = lengths[i - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!reader->Read(3, &repeat)) return false;
            repeat += 3;
        } else {
            if (!reader->Read(7, &repeat)) return false;
            repeat += 11;
        }
        if (repeat > total - i) return false;
        for (; repeat > 0; --repeat) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // a block needs its end
    return literals->Build(lengths, static_cast<int>(literalCount), true) &&
           distances->Build(lengths + literalCount, static_cast<int>(distanceCount), true);
}

bool FixedCodes(Code* literals, Code* distances) {
    uint8_t lengths[kLiteralSymbols];
    for (int s = 0; s < kLiteralSymbols; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    uint8_t distanceLengths[kDistanceSymbols];
    for (auto& length : distanceLengths) length = 5;
    return literals->Build(lengths, kLiteralSymbols, false) &&
           distances->Build(distanceLengths, kDistanceSymbols, false);
}

// The symbols of one Huffman block up to its end of block; `produced` counts the bytes.
bool WalkSymbols(BitReader* reader, const Code& literals, const Code& distances, std::size_t limit,
                 std::size_t* produced) {
    for (;;) {
        int symbol = 0;
        if (!literals.Decode(reader, &symbol)) return false;
        if (symbol < 256) {
            if (++*produced > limit) return false;
            continue;
        }
        if (symbol == 256) return true;
        const int lengthIndex = symbol - 257;
        if (lengthIndex >= 29) return false;
        uint32_t extra = 0;
        if (!reader->Read(kLengthExtra[lengthIndex], &extra)) return false;
        const std::size_t length = kLengthBase[lengthIndex] + extra;
        int distanceIndex = 0;
        if (!distances.Decode(reader, &distanceIndex) || distanceIndex >= 30) return false;
        if (!reader->Read(kDistanceExtra[distanceIndex], &extra)) return false;
        const std::size_t distance = kDistanceBase[distanceIndex] + extra;
        if (distance > *produced || length > limit - *produced) return false;
        *produced += length;
    }
}

}  // namespace

bool EndWithSyncFlush(std::vector<uint8_t>* deflated, std::size_t inflatedBytes) {
    std::vector<uint8_t>& bytes = *deflated;
    BitReader reader(bytes.data(), bytes.size());
    std::size_t produced = 0;
    std::size_t finalHeader = 0;
    Code literals, distances;
    for (;;) {
        const std::size_t header = reader.position();
        uint32_t final = 0, type = 0;
        if (!reader.Read(1, &final) || !reader.Read(2, &type)) return false;
        if (type == 0) {
            reader.AlignToByte();
            uint32_t length = 0, check = 0;
            if (!reader.Read(16, &length) || !reader.Read(16, &check) ||
                (length ^ 0xffff) != check || !reader.Skip(std::size_t{length} * 8) ||
                length > inflatedBytes - produced) {
                return false;
            }
            produced += length;
        } else {
            if (type == 1 ? !FixedCodes(&literals, &distances)
                          : type != 2 || !ReadDynamicCodes(&reader, &literals, &distances)) {
                return false;
            }
            if (!WalkSymbols(&reader, literals, distances, inflatedBytes, &produced)) return false;
        }
        if (final != 0) {
            finalHeader = header;
            break;
        }
    }
    const std::size_t end = reader.position();
    const std::size_t padding = bytes.size() * 8 - end;
    // Nothing after the final block but the zero bits that pad it to a byte.
    if (produced != inflatedBytes || padding >= 8 ||
        (padding > 0 && (bytes.back() >> (8 - padding)) != 0)) {
        return false;
    }
    bytes[finalHeader >> 3] &= static_cast<uint8_t>(~(1u << (finalHeader & 7)));
    // The empty stored block's header is three zero bits, then zeros to the byte and its
    // lengths: 0 and its complement.
    if (padding < 3) bytes.push_back(0);
    for (uint8_t b : {0x00, 0x00, 0xff, 0xff}) bytes.push_back(b);
    return true;
}

}  // namespace tavrin::tools
