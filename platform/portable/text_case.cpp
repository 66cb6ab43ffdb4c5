// Single-character upper-casing and case-insensitive comparison of 8-bit texts. Texts here are
// UTF-8: only ASCII letters have a case; every byte of a multi-byte character stays as it is.
#include "platform/platform.h"

namespace tavrin::platform {

char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// As lstrcmpiA: negative, zero or positive; a null text sorts before every other text.
int CompareNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (;; ++a, ++b) {
        auto ua = static_cast<unsigned char>(UpperChar(*a));
        auto ub = static_cast<unsigned char>(UpperChar(*b));
        if (ua != ub) return ua < ub ? -1 : 1;
        if (ua == 0) return 0;
    }
}

}  // namespace tavrin::platform
