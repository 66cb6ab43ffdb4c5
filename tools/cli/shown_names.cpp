// Escaping of file names for terminals and JSON.
#include "tools/cli/shown_names.h"

#include <cstdint>

#if defined(_WIN32)
#include <io.h>
// The Microsoft runtime has these two calls under a leading underscore; with the defines ShownName
// can use the POSIX names on both systems.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace tavrin::tools {
namespace {

// The length of the UTF-8 sequence at text[i], or 0 when the bytes there are none (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    uint32_t value;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2 and the
    // overlong test below needs no case for n == 2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to text[i + n - 1]; a sequence cut off by the end
    // of the text counts as none.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = value << 6 | (byte(i + k) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 would decode to 0, and F4 90 80 80 to
    // 0x110000.
    const bool overlong = (n == 3 && value < 0x800) || (n == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    return n;
}

// Three digits even for small values, so a digit that follows in the name cannot be read as part
// of the escape: 0x1B gives \033, 0xFF gives \377.
std::string Octal(unsigned char c) {
    char text[5] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + (c >> 3 & 7)),
                    static_cast<char>('0' + (c & 7)), '\0'};
    return text;
}

void JsonEscape(unsigned char c, std::string* out) {
    static const char kHex[] = "0123456789abcdef";
    if (c == '"' || c == '\\') {
        *out += '\\';
        *out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
        *out += "\\u00";
        *out += kHex[c >> 4];
        *out += kHex[c & 15];
    } else {
        *out += static_cast<char>(c);
    }
}

}  // namespace

std::string EscapedName(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = Utf8Length(name, i);
        const auto c = static_cast<unsigned char>(name[i]);
        if (n == 0) {
            // Only one byte is consumed, so the scan picks up again at the very next one: C3 41
            // comes out as \303A, with the letter kept.
            out += Octal(c);
            ++i;
            continue;
        }
        if (n == 1 && (c < 0x20 || c == 0x7F)) {
            switch (c) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    out += Octal(c);
            }
        } else {
            out.append(name, i, n);
        }
        i += n;
    }
    return out;
}

// The stream asked about has to be the one the name is then printed to, since the answer holds for
// that stream alone.
std::string ShownName(const std::string& name, std::FILE* stream) {
    return isatty(fileno(stream)) ? EscapedName(name) : name;
}

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            // One replacement for each bad byte, not for each broken sequence: E2 82 at the end of
            // the text gives two. The byte's value is lost here; JsonBytes keeps it.
            out += "\\ufffd";
            ++i;
        } else if (n == 1) {
            JsonEscape(static_cast<unsigned char>(text[i]), &out);
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out + "\"";
}

std::string JsonBytes(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text)
        JsonEscape(c, &out);
    return out + "\"";
}

}  // namespace tavrin::tools
