// The narrow interface through which the module reaches the system. win32/ implements it over the
// real API (texts in the ANSI code page); portable/ is our own stand-in on POSIX (texts in UTF-8).
// Each call behaves as the Windows call it is named after, as far as the module relies on it.
#ifndef TAVRIN_PLATFORM_PLATFORM_H
#define TAVRIN_PLATFORM_PLATFORM_H

#include <cstdint>

#include "host/conv.h"

// <windows.h> maps these names to its A/W variants by macro; here they are our own functions. A
// file that needs both includes <windows.h> first.
#if defined(_WIN32)
#undef LoadString
#undef GetProfileString
#undef WriteProfileString
#endif

namespace tavrin::platform {

// ----- module instance ------------------------------------------------------------------------
// Stored by the load-time entry on every notification; names this module for resource loads.
void SetInstance(void* instance);
void* Instance();

// ----- resources -------------------------------------------------------------------------------
// Loads string `id` of the module's table into `buffer`, cut to size - 1 bytes and
// NUL-terminated; answers the bytes stored without the NUL (0 for an unknown id or size < 1),
// as LoadStringA does.
int LoadString(unsigned id, char* buffer, int size);

// A modal message box with the information icon and one OK button; answers its result
// (kMessageBoxOk when the user confirmed).
constexpr int kMessageBoxOk = 1;
int ShowInfoMessage(ConvWindow owner, const char* text, const char* caption);

// ----- settings file ----------------------------------------------------------------------------
// GetPrivateProfileStringA for one key: the value (or `fallback` when the file, section or key
// is missing) cut to size - 1 bytes and NUL-terminated; answers the bytes stored.
uint32_t GetProfileString(const char* section, const char* key, const char* fallback,
                          char* buffer, uint32_t size, const char* path);
// WritePrivateProfileStringA for one key: nonzero on success, 0 on failure.
int WriteProfileString(const char* section, const char* key, const char* value, const char* path);

// ----- movable global memory ------------------------------------------------------------------
using GlobalBlock = void*;
constexpr uint32_t kGlobalMoveable = 0x0002;  // GMEM_MOVEABLE
constexpr uint32_t kGlobalZeroInit = 0x0040;  // GMEM_ZEROINIT
GlobalBlock GlobalAllocate(uint32_t flags, uint32_t size);
// Without flags; the block must be unlocked and may move. Null on failure (the old block stays).
GlobalBlock GlobalReallocate(GlobalBlock block, uint32_t size);
uint32_t GlobalBlockSize(GlobalBlock block);
void* GlobalLockBlock(GlobalBlock block);
void GlobalUnlockBlock(GlobalBlock block);
// The block whose locked data begin at `data`.
GlobalBlock GlobalBlockOf(const void* data);
void GlobalFreeBlock(GlobalBlock block);

// ----- 8-bit character case ---------------------------------------------------------------------
// CharUpperA of one character, and lstrcmpiA.
char UpperChar(char c);
int CompareNoCase(const char* a, const char* b);

// ----- the modal dialog ---------------------------------------------------------------------------
constexpr uint32_t kMsgInitDialog = 0x0110;  // WM_INITDIALOG; lParam is the initialisation value
constexpr uint32_t kMsgCommand = 0x0111;     // WM_COMMAND; the low 16 bits of wParam are the id
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
using DialogProc = intptr_t(CONV_API*)(ConvWindow, uint32_t, ConvWParam, ConvLParam);

// DialogBoxParamA with a template of this module: runs it modally and answers the value given to
// EndDialog, or -1 when the dialog could not be shown.
intptr_t RunDialog(int templateId, ConvWindow owner, DialogProc proc, ConvLParam initValue);
void CheckRadio(ConvWindow dialog, int firstId, int lastId, int checkId);
bool IsButtonChecked(ConvWindow dialog, int id);
void EnableControl(ConvWindow dialog, int id, bool enable);
void EndDialog(ConvWindow dialog, intptr_t result);

}  // namespace tavrin::platform

#endif  // TAVRIN_PLATFORM_PLATFORM_H
