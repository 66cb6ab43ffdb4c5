// A ConvStream over a file on disk, as a host hands the module.
#ifndef TAVRIN_TOOLS_FILE_STREAM_H
#define TAVRIN_TOOLS_FILE_STREAM_H

#include <cstdio>
#include <string>

#include "host/conv.h"

namespace tavrin::tools {

class FileStream final : public ConvStream {
public:
    // Opens for reading ("rb") or for writing a new file ("wb+").
    static FileStream* Open(const std::string& path, bool write, std::string* error);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) override;

    // Flushes and closes; false when the data did not all reach the disk.
    bool Close();

private:
    explicit FileStream(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FILE_STREAM_H
