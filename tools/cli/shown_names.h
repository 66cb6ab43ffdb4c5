// File names as the program shows them: escaped on a terminal, as ls does, and in JSON as valid
// UTF-8 with the raw bytes kept beside.
#ifndef TAVRIN_TOOLS_CLI_SHOWN_NAMES_H
#define TAVRIN_TOOLS_CLI_SHOWN_NAMES_H

#include <cstdio>
#include <string>

namespace tavrin::tools {

// `name` for `stream`: on a terminal, control characters and bytes that are not UTF-8 become C
// escapes (\n, \t, \033, \377) as `ls -b` writes them; elsewhere the name unchanged.
std::string ShownName(const std::string& name, std::FILE* stream);
// The same escaping, always.
std::string EscapedName(const std::string& name);

// Whether `text` is valid UTF-8.
bool IsUtf8(const std::string& text);
// A JSON string: bytes that are not UTF-8 become U+FFFD, control characters \u escapes.
std::string JsonString(const std::string& text);
// A JSON string of `text`'s bytes each as the character of the same number (U+0000 to U+00FF),
// so that a name that is not UTF-8 can be rebuilt byte for byte.
std::string JsonBytes(const std::string& text);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_CLI_SHOWN_NAMES_H
