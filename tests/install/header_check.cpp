// The boundary headers compile with nothing but their own folders on the include path, as they
// are installed side by side in include/tavrin/.
#include "exports.h"
#if !defined(_WIN32)
#include "global_memory.h"
#else
#include "msvc_throw.h"
#endif

static_assert(sizeof(ConvImageInfo) == 236, "conv.h came in through exports.h");
