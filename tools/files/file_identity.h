// Whether two names name one file, for refusing a run that would write a file twice or read a
// file that it also writes.
#ifndef TAVRIN_TOOLS_FILES_FILE_IDENTITY_H
#define TAVRIN_TOOLS_FILES_FILE_IDENTITY_H

#include <string>

namespace tavrin::tools {

// A key that every name of one file shares: the device and file number of a file that exists
// (so links and other spellings meet), else the absolute path, lexically normalised (and
// case-folded on Windows, whose names ignore case). Standard input and output ("-") have none:
// the empty key.
std::string FileKey(const std::string& path);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FILES_FILE_IDENTITY_H
