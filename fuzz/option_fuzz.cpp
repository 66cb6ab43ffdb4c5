// Fuzzes the option-list functions against a model of the list: a host block of arbitrary bytes
// (entries without their NUL, no final empty entry, any size) or none, then a series of lookups,
// reads and sets. After every step the list holds the model's entries and every answer is the
// model's.
//
// The input's last two bytes give the host block's size (12 bits; bit 12 set: no list); the
// block's bytes come first, then the steps: an operation byte (0 find, 1 read, 2 set, 3 set
// through a null reference, modulo 4), a key of up to 31 bytes (length byte first), and for sets
// a value whose length byte counts in units of 1200 bytes above 200, so that one value can pass
// the 16-bit limit. NUL bytes of keys and values become blanks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/uncovered.h"
#include "options/option_list.h"
#include "platform/platform.h"

namespace {

using tavrin::fuzz::Check;
namespace platform = tavrin::platform;

constexpr std::size_t kMaxListBytes = tavrin::kMaxOptionListBytes;

struct Input {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    TAVRIN_UNCOVERED bool Empty() const { return at >= size; }
    TAVRIN_UNCOVERED uint8_t Byte() { return at < size ? data[at++] : 0; }
    // `length` bytes from the input, taken again from its start when it runs out.
    TAVRIN_UNCOVERED std::string Text(std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            uint8_t byte = size == 0 ? 'x' : data[(at + i) % size];
            text.push_back(byte == 0 ? ' ' : static_cast<char>(byte));
        }
        at = length < size - at ? at + length : size;
        return text;
    }
};

// The entries as the list's rules read them from the block's first `extent` bytes: each runs to
// its NUL or to the extent's end; an empty entry ends the list.
TAVRIN_UNCOVERED std::vector<std::string> ReadEntries(const char* list, std::size_t extent) {
    std::vector<std::string> entries;
    std::size_t offset = 0;
    while (offset < extent && list[offset] != '\0') {
        std::size_t end = offset;
        while (end < extent && list[end] != '\0')
            ++end;
        entries.emplace_back(list + offset, end - offset);
        offset = end < extent ? end + 1 : end;
    }
    return entries;
}

TAVRIN_UNCOVERED bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// The value of `entry` when its key is `key`: blanks before the key, between it and "=" and
// after "=" skipped, letters compared after upper-casing.
TAVRIN_UNCOVERED std::optional<std::string> MatchEntry(const std::string& entry,
                                                       const std::string& key) {
    std::size_t p = 0;
    while (p < entry.size() && Blank(entry[p]))
        ++p;
    for (char k : key) {
        if (p >= entry.size() || platform::UpperChar(entry[p]) != platform::UpperChar(k)) {
            return std::nullopt;
        }
        ++p;
    }
    while (p < entry.size() && Blank(entry[p]))
        ++p;
    if (p >= entry.size() || entry[p] != '=') return std::nullopt;
    ++p;
    while (p < entry.size() && Blank(entry[p]))
        ++p;
    return entry.substr(p);
}

struct Model {
    bool exists = false;
    std::vector<std::string> entries;

    TAVRIN_UNCOVERED std::optional<std::size_t> Find(const std::string& key) const {
        if (!exists || key.empty()) return std::nullopt;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (MatchEntry(entries[i], key)) return i;
        }
        return std::nullopt;
    }

    // What a set must answer, and the entries after it.
    TAVRIN_UNCOVERED bool Set(const std::string& key, const std::string& value) {
        uint64_t needed = key.size() + value.size() + 3;
        if (needed > kMaxListBytes) return false;
        if (!exists) {
            exists = true;
            entries = {key + "=" + value};
            return true;
        }
        std::optional<std::size_t> found = Find(key);
        uint64_t used = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!found || i != *found) used += entries[i].size() + 1;
        }
        if (used + needed > kMaxListBytes) return false;
        if (found) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*found));
        entries.push_back(key + "=" + value);
        return true;
    }

    // The bytes the well-formed list takes, its final NUL included.
    TAVRIN_UNCOVERED uint64_t Bytes() const {
        uint64_t used = 1;
        for (const std::string& entry : entries)
            used += entry.size() + 1;
        return used;
    }
};

// The block holds the model's entries, read in place as ReadEntries reads them.
TAVRIN_UNCOVERED void CheckList(const Model& model, ConvOptionList list) {
    Check((list != nullptr) == model.exists);
    if (list == nullptr) return;
    uint32_t size = platform::GlobalBlockSize(platform::GlobalBlockOf(list));
    std::size_t extent = size < kMaxListBytes ? size : kMaxListBytes;
    std::size_t offset = 0;
    for (const std::string& entry : model.entries) {
        Check(!entry.empty() && entry.size() <= extent - offset &&
              std::memcmp(list + offset, entry.data(), entry.size()) == 0);
        offset += entry.size();
        // Its NUL, or the block's end for a last entry that the host left without one.
        Check(offset == extent || list[offset] == '\0');
        if (offset < extent) ++offset;
    }
    Check(offset == extent || list[offset] == '\0');
}

TAVRIN_UNCOVERED void Run(Input& in, uint32_t blockSize, bool noList) {
    Model model;
    ConvOptionList list = nullptr;
    if (!noList) {
        // A host's block: whatever bytes it holds, in movable global memory, locked.
        platform::GlobalBlock block =
            platform::GlobalAllocate(platform::kGlobalMoveable, blockSize);
        list = static_cast<char*>(platform::GlobalLockBlock(block));
        for (uint32_t i = 0; i < blockSize; ++i)
            list[i] = static_cast<char>(in.Byte());
        model.exists = true;
        model.entries = ReadEntries(list, blockSize);
    }
    while (!in.Empty()) {
        uint8_t operation = in.Byte() % 4;
        std::string key = in.Text(in.Byte() % 32);
        if (operation == 0) {
            uint32_t length = 0;
            const char* value = tavrin::OptFindValue(list, key.c_str(), &length);
            std::optional<std::size_t> found = model.Find(key);
            Check((value != nullptr) == found.has_value());
            if (found) {
                Check(std::string(value, length) == *MatchEntry(model.entries[*found], key));
            }
        } else if (operation == 1) {
            uint32_t size = 1 + in.Byte() % 64;
            char buffer[64];
            uint32_t count =
                tavrin::OptGetString(&list, key.c_str(), "S", "dflt", nullptr, buffer, size);
            std::optional<std::size_t> found = model.Find(key);
            // Not in the list: the settings file (none here) gives the default.
            std::string expected = found ? *MatchEntry(model.entries[*found], key) : "dflt";
            expected = expected.substr(0, size - 1);
            Check(count == expected.size() && std::string(buffer) == expected);
        } else {
            uint8_t lengthByte = in.Byte();
            std::size_t length = lengthByte <= 200 ? lengthByte : (lengthByte - 200u) * 1200u;
            std::string value = in.Text(length);
            if (operation == 3) {
                Check(tavrin::OptSetString(nullptr, key.c_str(), value.c_str()) == 0);
                continue;
            }
            bool created = list == nullptr;
            bool expected = model.Set(key, value);
            Check(tavrin::OptSetString(&list, key.c_str(), value.c_str()) == (expected ? 1 : 0));
            if (expected) {
                uint32_t size = platform::GlobalBlockSize(platform::GlobalBlockOf(list));
                Check(created ? size == model.Bytes() : size >= model.Bytes());
            }
        }
        CheckList(model, list);
    }
    if (list != nullptr) {
        platform::GlobalBlock block = platform::GlobalBlockOf(list);
        platform::GlobalUnlockBlock(block);
        platform::GlobalFreeBlock(block);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    uint32_t blockSize = data[size - 2] | ((data[size - 1] & 0x0Fu) << 8);
    bool noList = (data[size - 1] & 0x10) != 0;
    Input in{data, size - 2};
    Run(in, blockSize, noList);
    return 0;
}
