// Movable global memory over the block layout that Linux hosts share (global_memory.h).
#include "platform/portable/global_memory.h"

#include "platform/platform.h"

namespace tavrin::platform {

GlobalBlock GlobalAllocate(uint32_t flags, uint32_t size) {
    return portable::GlobalAllocate(flags, size);
}
// After success use only the returned handle: the block may have moved, which also invalidates
// pointers from GlobalLockBlock.
GlobalBlock GlobalReallocate(GlobalBlock block, uint32_t size) {
    return portable::GlobalReallocate(block, size);
}
uint32_t GlobalBlockSize(GlobalBlock block) {
    return portable::GlobalBlockSize(block);
}
void* GlobalLockBlock(GlobalBlock block) {
    return portable::GlobalLockBlock(block);
}
void GlobalUnlockBlock(GlobalBlock block) {
    portable::GlobalUnlockBlock(block);
}
// Steps back 16 bytes without reading the header, so a non-null `data` must be exactly what
// GlobalLockBlock returned.
GlobalBlock GlobalBlockOf(const void* data) {
    return portable::GlobalBlockOf(data);
}
// A null handle is ignored; pointers from GlobalLockBlock end with the block.
void GlobalFreeBlock(GlobalBlock block) {
    portable::GlobalFreeBlock(block);
}

}  // namespace tavrin::platform
