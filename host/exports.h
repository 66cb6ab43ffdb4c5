// The module's sixteen exports, with their contracts. A host that loads the module at run time
// uses the matching pointer types; ordinals are fixed by tavrin.def.
#ifndef TAVRIN_HOST_EXPORTS_H
#define TAVRIN_HOST_EXPORTS_H

#include "conv.h"

// The option list handed to the write set-up: the locked address of a block of movable global
// memory holding "key=value" entries and a final empty entry. The set-up may create or grow it,
// so it takes the address of the host's pointer.
using ConvOptionList = char*;

// Identity. ConvGetVersion answers the interface version 0x30300 and needs no earlier call.
// ConvGetDllInfo writes only dword128 (31), dword132 (561), word136 (8) and the three texts, and
// answers the characters stored into filePatterns. ConvAbout shows the about box owned by the
// window and answers the message box's result.
CONV_EXPORT int32_t CONV_API ConvAbout(ConvWindow owner);
CONV_EXPORT int32_t CONV_API ConvGetVersion();
CONV_EXPORT int32_t CONV_API ConvGetDllInfo(ConvDllInfo* info, int32_t unused);

// Export options. SetupDlgBox is the dialog procedure of dialog 100: 1 when it handled the
// message. ConvSetup shows the dialog with RLE allowed and writes the choice to the settings file:
// 0 when cancelled or when the write failed, else the write's result.
CONV_EXPORT intptr_t CONV_API SetupDlgBox(ConvWindow dialog, uint32_t message, ConvWParam wParam,
                                          ConvLParam lParam);
CONV_EXPORT int32_t CONV_API ConvSetup(ConvWindow owner, const char* profilePath);

// Reading. RDCheckFile answers 1 when the stream begins with "BM", else 0 (also when the stream
// throws). RDGetImageInfo fills the info record: CONV_OK, CONV_ERR_NOT_BMP or CONV_ERR_READ, and
// a failed call leaves the record as it was. RDReadHeader opens a pass and hangs a new state on
// filterState: CONV_OK, CONV_ERR_NOMEM, CONV_ERR_NOT_BMP or CONV_ERR_READ; on failure filterState
// is untouched and the other fields must not be relied on. RDReadBand fills one band: CONV_OK or
// CONV_ERR_READ, and never lets an exception out. RDCleanUp frees the state; safe without one.
CONV_EXPORT int32_t CONV_API RDCheckFile(ConvStream* stream, int32_t unused);
CONV_EXPORT int32_t CONV_API RDGetImageInfo(ConvStream* stream, int32_t unused1, int32_t unused2,
                                            ConvImageInfo* info);
CONV_EXPORT int32_t CONV_API RDReadHeader(ConvImageDesc* desc, int32_t unused1, int32_t unused2);
CONV_EXPORT int32_t CONV_API RDSetupReading(ConvImageDesc* desc);
CONV_EXPORT int32_t CONV_API RDReadBand(ConvImageDesc* desc, uint8_t* band);
CONV_EXPORT int32_t CONV_API RDCleanUp(ConvImageDesc* desc);

// Writing. WRSetupWriting chooses the form (option list, then settings file, then the dialog when
// showDialog is nonzero), leaves its name in the option list and hangs a new state on filterState:
// CONV_OK, CONV_ERR_NOMEM, CONV_CANCELLED, or CONV_ERR_WRITE for a picture it cannot write. The
// header, band and finishing steps answer CONV_OK or CONV_ERR_WRITE. WRCleanUp frees the state.
CONV_EXPORT int32_t CONV_API WRSetupWriting(ConvImageDesc* desc, ConvOptionList* options,
                                            int32_t showDialog);
CONV_EXPORT int32_t CONV_API WRWriteHeader(ConvImageDesc* desc);
CONV_EXPORT int32_t CONV_API WRWriteBand(ConvImageDesc* desc, const uint8_t* band);
CONV_EXPORT int32_t CONV_API WREndWriting(ConvImageDesc* desc);
CONV_EXPORT int32_t CONV_API WRCleanUp(ConvImageDesc* desc);

// Pointer types for hosts that resolve the exports at run time.
using ConvAboutFn = int32_t(CONV_API*)(ConvWindow);
using ConvGetVersionFn = int32_t(CONV_API*)();
using ConvGetDllInfoFn = int32_t(CONV_API*)(ConvDllInfo*, int32_t);
using SetupDlgBoxFn = intptr_t(CONV_API*)(ConvWindow, uint32_t, ConvWParam, ConvLParam);
using ConvSetupFn = int32_t(CONV_API*)(ConvWindow, const char*);
using RDCheckFileFn = int32_t(CONV_API*)(ConvStream*, int32_t);
using RDGetImageInfoFn = int32_t(CONV_API*)(ConvStream*, int32_t, int32_t, ConvImageInfo*);
using RDReadHeaderFn = int32_t(CONV_API*)(ConvImageDesc*, int32_t, int32_t);
using RDSetupReadingFn = int32_t(CONV_API*)(ConvImageDesc*);
using RDReadBandFn = int32_t(CONV_API*)(ConvImageDesc*, uint8_t*);
using RDCleanUpFn = int32_t(CONV_API*)(ConvImageDesc*);
using WRSetupWritingFn = int32_t(CONV_API*)(ConvImageDesc*, ConvOptionList*, int32_t);
using WRWriteHeaderFn = int32_t(CONV_API*)(ConvImageDesc*);
using WRWriteBandFn = int32_t(CONV_API*)(ConvImageDesc*, const uint8_t*);
using WREndWritingFn = int32_t(CONV_API*)(ConvImageDesc*);
using WRCleanUpFn = int32_t(CONV_API*)(ConvImageDesc*);

#endif  // TAVRIN_HOST_EXPORTS_H
