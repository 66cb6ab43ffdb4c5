// Movable global memory on POSIX, as a Linux host and the module must both see it: a host that
// builds an option list for the module includes this header, so each side's copy of the code
// agrees on every block.
//
// A block is one malloc allocation: a 16-byte header, then the data. The handle is the header's
// address, the locked pointer the data's. Nothing is kept outside the block, so blocks can pass
// freely between a host and the module as long as both use the process's malloc.
//
//   +0  magic   "TGM1" as a little-endian 32-bit value
//   +4  size    bytes of data, as GlobalSize reports them
//   +8  flags   the flags the block was allocated with
//   +12 unused  keeps the data 16-byte aligned
#ifndef TAVRIN_PLATFORM_PORTABLE_GLOBAL_MEMORY_H
#define TAVRIN_PLATFORM_PORTABLE_GLOBAL_MEMORY_H

#include <cstdint>
#include <cstdlib>

namespace tavrin::portable {

constexpr uint32_t kGlobalMemoryMagic = 0x314D4754;  // "TGM1"
constexpr uint32_t kGlobalMemoryMoveable = 0x0002;   // GMEM_MOVEABLE; every block here may move
constexpr uint32_t kGlobalMemoryZeroInit = 0x0040;   // GMEM_ZEROINIT

struct GlobalMemoryHeader {
    uint32_t magic;
    uint32_t size;
    uint32_t flags;
    uint32_t unused;
};
static_assert(sizeof(GlobalMemoryHeader) == 16);

// GlobalAlloc: a new block of `size` bytes, zero-filled with GMEM_ZEROINIT; null on failure.
inline void* GlobalAllocate(uint32_t flags, uint32_t size) {
    std::size_t total = sizeof(GlobalMemoryHeader) + std::size_t{size};
    void* memory =
        (flags & kGlobalMemoryZeroInit) != 0 ? std::calloc(1, total) : std::malloc(total);
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<GlobalMemoryHeader*>(memory);
    header->magic = kGlobalMemoryMagic;
    header->size = size;
    header->flags = flags;
    header->unused = 0;
    return header;
}

// True for a handle of a live block; the magic catches a null handle and most foreign ones.
inline bool IsGlobalBlock(const void* block) {
    return block != nullptr &&
           static_cast<const GlobalMemoryHeader*>(block)->magic == kGlobalMemoryMagic;
}

// The block's data size, or 0 for a handle that is not a block's.
inline uint32_t GlobalBlockSize(void* block) {
    return IsGlobalBlock(block) ? static_cast<const GlobalMemoryHeader*>(block)->size : 0;
}

// GlobalReAlloc without flags: the block may move; new bytes are not initialised. Null on
// failure, and the old block is then untouched.
inline void* GlobalReallocate(void* block, uint32_t size) {
    if (!IsGlobalBlock(block)) return nullptr;
    void* memory = std::realloc(block, sizeof(GlobalMemoryHeader) + std::size_t{size});
    if (memory == nullptr) return nullptr;
    static_cast<GlobalMemoryHeader*>(memory)->size = size;
    return memory;
}

inline void* GlobalLockBlock(void* block) {
    if (!IsGlobalBlock(block)) return nullptr;
    return static_cast<unsigned char*>(block) + sizeof(GlobalMemoryHeader);
}

// A block is never pinned in memory here, so unlocking has nothing to release.
inline void GlobalUnlockBlock(void* /*block*/) {}

// The handle of the block whose data begin at `data`.
inline void* GlobalBlockOf(const void* data) {
    if (data == nullptr) return nullptr;
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(data)) -
           sizeof(GlobalMemoryHeader);
}

inline void GlobalFreeBlock(void* block) {
    if (!IsGlobalBlock(block)) return;
    static_cast<GlobalMemoryHeader*>(block)->magic = 0;
    std::free(block);
}

}  // namespace tavrin::portable

#endif  // TAVRIN_PLATFORM_PORTABLE_GLOBAL_MEMORY_H
