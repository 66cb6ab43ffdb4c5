// The option list that a host hands to the write set-up: "key=value" entries in a locked block
// of movable global memory, ended by an empty entry. Sizes within it are 16-bit.
#ifndef TAVRIN_OPTIONS_OPTION_LIST_H
#define TAVRIN_OPTIONS_OPTION_LIST_H

#include <cstdint>

#include "host/exports.h"

namespace tavrin {

// The largest list, any entry being added included.
constexpr uint32_t kMaxOptionListBytes = 65535;

// The first character of the value of the first entry whose key matches `key` (blanks around the
// key and after "=" skipped, letter case ignored), or null. Null for a null or empty list or key.
// The value runs to its NUL or, in a host list that lacks it, to the block's end: `length`, when
// given, receives its length, and a caller that reads the value should bound itself by it.
char* OptFindValue(char* list, const char* key, uint32_t* length = nullptr);

// The key's value from the list, else from the settings file `profilePath` (section, key and
// `fallback` as GetPrivateProfileString takes them), cut to size - 1 bytes and NUL-terminated.
// Answers the bytes stored. `list` may be null (no list).
uint32_t OptGetString(ConvOptionList* list, const char* key, const char* section,
                      const char* fallback, const char* profilePath, char* buffer, uint32_t size);

// Removes the key's first entry and appends key=value, creating or growing the block (which may
// move). 1 on success; 0 for a null reference, a failed allocation, or a list that would pass
// kMaxOptionListBytes (then the list is unchanged). After a failed growth the key's old entry is
// gone and the rest of the list is intact. `key` and `value` must not point into the list.
int OptSetString(ConvOptionList* list, const char* key, const char* value);

}  // namespace tavrin

#endif  // TAVRIN_OPTIONS_OPTION_LIST_H
