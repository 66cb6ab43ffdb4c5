// Option lists as a host builds and inspects them, for the option tests.
#ifndef TAVRIN_TESTS_OPTIONS_LIST_SUPPORT_H
#define TAVRIN_TESTS_OPTIONS_LIST_SUPPORT_H

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/exports.h"
#include "platform/platform.h"

namespace tavrin::test {

// A host's list: a locked block of movable memory that it frees when done.
class HostList {
  public:
    HostList() = default;
    // A block of exactly these bytes, final NULs included or not, as the caller gives them.
    explicit HostList(std::string_view bytes) {
        platform::GlobalBlock block = platform::GlobalAllocate(platform::kGlobalMoveable,
                                                               static_cast<uint32_t>(bytes.size()));
        list_ = static_cast<char*>(platform::GlobalLockBlock(block));
        if (!bytes.empty()) std::memcpy(list_, bytes.data(), bytes.size());
    }
    ~HostList() {
        if (list_ == nullptr) return;
        platform::GlobalBlock block = platform::GlobalBlockOf(list_);
        platform::GlobalUnlockBlock(block);
        platform::GlobalFreeBlock(block);
    }
    HostList(const HostList&) = delete;
    HostList& operator=(const HostList&) = delete;

    ConvOptionList* ref() { return &list_; }
    char* get() const { return list_; }
    uint32_t BlockSize() const { return platform::GlobalBlockSize(platform::GlobalBlockOf(list_)); }
    std::string Bytes() const {
        return list_ == nullptr ? std::string() : std::string(list_, BlockSize());
    }

    // The entries up to the final empty entry; `wellFormed` tells whether that empty entry lies
    // inside the block.
    std::vector<std::string> Entries(bool* wellFormed = nullptr) const {
        std::vector<std::string> entries;
        uint32_t size = list_ == nullptr ? 0 : BlockSize();
        uint32_t p = 0;
        bool ended = false;
        while (p < size) {
            if (list_[p] == '\0') {
                ended = true;
                break;
            }
            uint32_t end = p;
            while (end < size && list_[end] != '\0')
                ++end;
            entries.emplace_back(list_ + p, end - p);
            p = end + 1;
        }
        if (wellFormed != nullptr) *wellFormed = ended;
        return entries;
    }

  private:
    char* list_ = nullptr;
};

// "a=1", "b=2" as list bytes with the final empty entry.
inline std::string ListBytes(const std::vector<std::string>& entries) {
    std::string bytes;
    for (const std::string& entry : entries) {
        bytes += entry;
        bytes.push_back('\0');
    }
    bytes.push_back('\0');
    return bytes;
}

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_OPTIONS_LIST_SUPPORT_H
