// The option list: lookups and sets over the host's block of "key=value" entries.
//
// The list is untrusted: every walk is bounded by the block's size (and the list's 16-bit
// limit), and a list whose final empty entry, or whose last entry's NUL, is missing is read as
// ending at the block's end. A set always leaves a well-formed list behind.
#include "options/option_list.h"

#include <cstring>

#include "platform/platform.h"

namespace tavrin {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The part of the block a list may use: its size, but never past the 16-bit limit.
uint32_t ListExtent(const char* list) {
    uint32_t size = platform::GlobalBlockSize(platform::GlobalBlockOf(list));
    return size < kMaxOptionListBytes ? size : kMaxOptionListBytes;
}

// One entry: bytes [start, end) without its NUL; `terminated` when a NUL follows inside the
// extent.
struct Entry {
    uint32_t start;
    uint32_t end;
    bool terminated;
};

// The entry at `offset`, or false at the list's end (an empty entry or the extent's end).
bool EntryAt(const char* list, uint32_t extent, uint32_t offset, Entry* entry) {
    if (offset >= extent || list[offset] == '\0') return false;
    const void* nul = std::memchr(list + offset, '\0', extent - offset);
    entry->start = offset;
    entry->end =
        nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - list) : extent;
    entry->terminated = nul != nullptr;
    return true;
}

uint32_t NextOffset(const Entry& entry) {
    return entry.terminated ? entry.end + 1 : entry.end;
}

// The offset of the entry's value when its key is `key`, else -1.
int64_t MatchKey(const char* list, const Entry& entry, const char* key) {
    uint32_t p = entry.start;
    while (p < entry.end && IsBlank(list[p]))
        ++p;
    for (const char* k = key; *k != '\0'; ++k, ++p) {
        if (p >= entry.end || platform::UpperChar(list[p]) != platform::UpperChar(*k)) return -1;
    }
    while (p < entry.end && IsBlank(list[p]))
        ++p;
    if (p >= entry.end || list[p] != '=') return -1;
    ++p;
    while (p < entry.end && IsBlank(list[p]))
        ++p;
    return p;
}

// What a walk learns of a list: the first entry of the key, and where the entries end.
struct ListShape {
    bool found = false;
    Entry match{};            // the key's first entry
    uint32_t valueStart = 0;  // offset of its value
    uint32_t contentEnd = 0;  // the byte after the last entry's NUL, or the extent's end
    bool lastTerminated = true;
};

ListShape Walk(const char* list, const char* key) {
    ListShape shape;
    uint32_t extent = ListExtent(list);
    Entry entry;
    for (uint32_t offset = 0; EntryAt(list, extent, offset, &entry); offset = NextOffset(entry)) {
        if (!shape.found && key != nullptr && *key != '\0') {
            int64_t value = MatchKey(list, entry, key);
            if (value >= 0) {
                shape.found = true;
                shape.match = entry;
                shape.valueStart = static_cast<uint32_t>(value);
            }
        }
        shape.contentEnd = NextOffset(entry);
        shape.lastTerminated = entry.terminated;
    }
    return shape;
}

}  // namespace

char* OptFindValue(char* list, const char* key, uint32_t* length) {
    if (list == nullptr || key == nullptr || *key == '\0') return nullptr;
    ListShape shape = Walk(list, key);
    if (!shape.found) return nullptr;
    if (length != nullptr) *length = shape.match.end - shape.valueStart;
    return list + shape.valueStart;
}

uint32_t OptGetString(ConvOptionList* list, const char* key, const char* section,
                      const char* fallback, const char* profilePath, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    uint32_t length = 0;
    const char* value = OptFindValue(list != nullptr ? *list : nullptr, key, &length);
    if (value == nullptr) {
        return platform::GetProfileString(section, key, fallback, buffer, size, profilePath);
    }
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
    return length;
}

// The key and value must not point into the list: it may move or be rewritten.
int OptSetString(ConvOptionList* list, const char* key, const char* value) {
    if (list == nullptr || key == nullptr || value == nullptr) return 0;
    std::size_t keyLength = std::strlen(key);
    std::size_t valueLength = std::strlen(value);
    // Widened so that no length can wrap the list's 16-bit arithmetic.
    uint64_t needed = uint64_t{keyLength} + valueLength + 3;  // key, "=", value, two NULs
    if (needed > kMaxOptionListBytes) return 0;
    auto n = static_cast<uint32_t>(needed);

    char* data = *list;
    uint32_t u = 0;  // where the new entry goes
    if (data == nullptr) {
        platform::GlobalBlock block =
            platform::GlobalAllocate(platform::kGlobalMoveable | platform::kGlobalZeroInit, n);
        if (block == nullptr) return 0;
        data = static_cast<char*>(platform::GlobalLockBlock(block));
        if (data == nullptr) {
            platform::GlobalFreeBlock(block);
            return 0;
        }
        *list = data;
    } else {
        ListShape shape = Walk(data, key);
        uint32_t removed = shape.found ? NextOffset(shape.match) - shape.match.start : 0;
        uint32_t end = shape.contentEnd - removed;
        // A last entry that the host left without its NUL gets one, unless it is the one removed.
        bool needsNul = !shape.lastTerminated && !(shape.found && !shape.match.terminated);
        u = end + (needsNul ? 1 : 0);
        // The limit is checked before anything changes, so a refused set leaves the list as it was.
        if (uint64_t{u} + n > kMaxOptionListBytes) return 0;

        uint32_t size = platform::GlobalBlockSize(platform::GlobalBlockOf(data));
        if (shape.found) {
            uint32_t from = NextOffset(shape.match);
            std::memmove(data + shape.match.start, data + from, shape.contentEnd - from);
            for (uint32_t i = end; i < end + 2 && i < size; ++i)
                data[i] = '\0';
        }
        if (u + n > size) {
            platform::GlobalBlock block = platform::GlobalBlockOf(data);
            platform::GlobalUnlockBlock(block);
            platform::GlobalBlock grown = platform::GlobalReallocate(block, u + n);
            // On failure the old block stays where it was; the host's pointer is locked again.
            data = static_cast<char*>(platform::GlobalLockBlock(grown != nullptr ? grown : block));
            *list = data;
            if (grown == nullptr || data == nullptr) return 0;
        }
        if (needsNul) data[u - 1] = '\0';
    }
    char* at = data + u;
    std::memcpy(at, key, keyLength);
    at[keyLength] = '=';
    std::memcpy(at + keyLength + 1, value, valueLength);
    at[keyLength + 1 + valueLength] = '\0';
    at[keyLength + 2 + valueLength] = '\0';
    return 1;
}

}  // namespace tavrin
