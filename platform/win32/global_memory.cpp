// Movable global memory over the kernel's Global* calls.
#include <windows.h>

#include "platform/platform.h"

namespace tavrin::platform {

GlobalBlock GlobalAllocate(uint32_t flags, uint32_t size) {
    return GlobalAlloc(flags, size);
}
// Flags of 0 leave added bytes uninitialised and don't let a locked block move, so growing one can
// fail; on null the old block is still valid and still owned.
GlobalBlock GlobalReallocate(GlobalBlock block, uint32_t size) {
    return GlobalReAlloc(static_cast<HGLOBAL>(block), size, 0);
}
// May exceed the size requested; 0 means failure.
uint32_t GlobalBlockSize(GlobalBlock block) {
    return static_cast<uint32_t>(GlobalSize(static_cast<HGLOBAL>(block)));
}
void* GlobalLockBlock(GlobalBlock block) {
    return GlobalLock(static_cast<HGLOBAL>(block));
}
// Locks are counted, so each successful GlobalLockBlock needs one of these.
void GlobalUnlockBlock(GlobalBlock block) {
    GlobalUnlock(static_cast<HGLOBAL>(block));
}
// Takes the start pointer that GlobalLockBlock returned.
GlobalBlock GlobalBlockOf(const void* data) {
    return GlobalHandle(data);
}
void GlobalFreeBlock(GlobalBlock block) {
    GlobalFree(static_cast<HGLOBAL>(block));
}

}  // namespace tavrin::platform
