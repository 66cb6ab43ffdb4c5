// A complete minimal host of the Tavrin module: it loads the module, reads a BMP file band by
// band and writes the picture back in the form asked for, through an option list.
//
//   minimal_host IN.bmp OUT.bmp [win|rle|os2] [MODULE]
//
// MODULE defaults to TAVRIN_MODULE, the installed module's path given at build time. Exit
// status 0 on success, 1 when the module or a file fails, 2 on a usage error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tavrin/exports.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <tavrin/global_memory.h>
#endif

namespace {

constexpr uint16_t kAnyOrder = 3;   // accessMode: bands in any order
constexpr uint16_t kFileOrder = 2;  // bands one after the other, the bottom band first

// The host's stream over a file. The module calls only Read, Write and Seek; a short count is a
// failure wherever it matters. This stream reports failures by count and never throws.
class FileStream final : public ConvStream {
  public:
    explicit FileStream(std::FILE* file) : file_(file) {}
    int32_t Read(void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
    }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
    }
    uint8_t Seek(int32_t position, int32_t, int32_t) override {
        return position >= 0 && std::fseek(file_, position, SEEK_SET) == 0 ? 1 : 0;
    }

  private:
    std::FILE* file_;
};

// The exports this host uses, resolved by name from the module loaded at run time.
struct Module {
    void* handle = nullptr;
    RDReadHeaderFn readHeader = nullptr;
    RDSetupReadingFn setupReading = nullptr;
    RDReadBandFn readBand = nullptr;
    RDCleanUpFn readCleanUp = nullptr;
    WRSetupWritingFn setupWriting = nullptr;
    WRWriteHeaderFn writeHeader = nullptr;
    WRWriteBandFn writeBand = nullptr;
    WREndWritingFn endWriting = nullptr;
    WRCleanUpFn writeCleanUp = nullptr;
};

void* Symbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(Symbol(handle, name));
    if (*fn == nullptr) std::fprintf(stderr, "minimal_host: the module has no %s\n", name);
    return *fn != nullptr;
}

bool LoadModule(const char* path, Module* module) {
#if defined(_WIN32)
    module->handle = LoadLibraryA(path);
#else
    module->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (module->handle == nullptr) {
        std::fprintf(stderr, "minimal_host: cannot load %s\n", path);
        return false;
    }
    void* h = module->handle;
    return Resolve(h, "RDReadHeader", &module->readHeader) &&
           Resolve(h, "RDSetupReading", &module->setupReading) &&
           Resolve(h, "RDReadBand", &module->readBand) &&
           Resolve(h, "RDCleanUp", &module->readCleanUp) &&
           Resolve(h, "WRSetupWriting", &module->setupWriting) &&
           Resolve(h, "WRWriteHeader", &module->writeHeader) &&
           Resolve(h, "WRWriteBand", &module->writeBand) &&
           Resolve(h, "WREndWriting", &module->endWriting) &&
           Resolve(h, "WRCleanUp", &module->writeCleanUp);
}

// The key of the export form is the module's string 4: in the ANSI code page on Windows, where
// it is loaded from the DLL; the Linux module keeps its strings in UTF-8.
std::string FormatKey(const Module& module) {
#if defined(_WIN32)
    char key[40] = {};
    LoadStringA(static_cast<HMODULE>(module.handle), 4, key, sizeof key);
    return key;
#else
    (void)module;
    return "비트맵 형식";
#endif
}

// The option list: a locked block of movable global memory holding "key=value" entries, each
// NUL-terminated, and one more NUL. The write set-up may grow the block, which may then move,
// so it takes the address of the pointer; the host frees whatever block the pointer names last.
char* NewOptionList(const std::string& entry) {
    auto size = static_cast<uint32_t>(entry.size() + 2);  // the entry's NUL and the final one
#if defined(_WIN32)
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    char* list = block != nullptr ? static_cast<char*>(GlobalLock(block)) : nullptr;
#else
    namespace gm = tavrin::portable;
    void* block = gm::GlobalAllocate(gm::kGlobalMemoryMoveable | gm::kGlobalMemoryZeroInit, size);
    char* list = block != nullptr ? static_cast<char*>(gm::GlobalLockBlock(block)) : nullptr;
#endif
    if (list != nullptr) std::memcpy(list, entry.c_str(), entry.size() + 1);
    return list;
}

// The value of the entry `key`, as the module stores it ("key=value"), or "".
std::string FindOption(const char* list, const std::string& key) {
    std::string prefix = key + "=";
    for (const char* entry = list; entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        if (std::strncmp(entry, prefix.c_str(), prefix.size()) == 0) return entry + prefix.size();
    }
    return std::string();
}

void FreeOptionList(char* list) {
    if (list == nullptr) return;
#if defined(_WIN32)
    HGLOBAL block = GlobalHandle(list);
    GlobalUnlock(block);
    GlobalFree(block);
#else
    tavrin::portable::GlobalFreeBlock(tavrin::portable::GlobalBlockOf(list));
#endif
}

// The picture between the passes: rows bottom-up as the file stores them, row r of `pixels`
// being image row height - 1 - r (rows are counted from the top).
struct Picture {
    ConvImageDesc desc{};
    uint8_t palette[768] = {};  // red, green and blue planes of 256 entries
    std::vector<uint8_t> pixels;
};

int ReadPicture(const Module& module, ConvStream* stream, Picture* picture) {
    ConvImageDesc& desc = picture->desc;
    desc.stream = stream;
    desc.palette = picture->palette;
    desc.filterState = nullptr;
    int32_t status = module.readHeader(&desc, 0, 0);
    if (status != CONV_OK) return status;
    module.setupReading(&desc);

    uint64_t bytes = uint64_t{desc.rowBytes} * desc.height;
    if (bytes > SIZE_MAX / 2) {
        module.readCleanUp(&desc);
        return CONV_ERR_NOMEM;
    }
    picture->pixels.resize(static_cast<size_t>(bytes));
    // Bands in file order, the bottom row first: what every file allows. With accessMode 3 a
    // band may hold bandHeight rows; otherwise one row per call (RLE bands ignore the fields).
    uint32_t bandRows = desc.accessMode == kAnyOrder && desc.bandHeight > 0 ? desc.bandHeight : 1;
    for (uint32_t done = 0; done < desc.height && status == CONV_OK;) {
        uint32_t rows = desc.height - done < bandRows ? desc.height - done : bandRows;
        desc.bandFirstRow = desc.height - 1 - done;
        desc.bandRows = rows;
        status = module.readBand(&desc, picture->pixels.data() + size_t{done} * desc.rowBytes);
        done += rows;
    }
    module.readCleanUp(&desc);  // after every successful set-up, whatever failed since
    return status;
}

int32_t WritePicture(const Module& module, ConvStream* stream, const Picture& picture,
                     char** options) {
    const ConvImageDesc& source = picture.desc;
    ConvImageDesc desc{};
    uint8_t palette[768];
    std::memcpy(palette, picture.palette, sizeof palette);
    desc.profilePath = nullptr;  // read only when the option list has no form; none here
    desc.stream = stream;        // standing at the start of the file
    desc.ownerWindow = nullptr;  // no dialog is shown
    desc.width = source.width;
    desc.height = source.height;
    desc.bitCount = source.bitCount;
    desc.palette = palette;
    desc.resolutionUnit = source.resolutionUnit;
    desc.xResolution = source.xResolution;
    desc.yResolution = source.yResolution;
    desc.filterState = nullptr;
    int32_t status = module.setupWriting(&desc, options, 0);
    if (status != CONV_OK) return status;
    // The set-up computes rows as the reader did for the same width and bit count.
    if (desc.rowBytes == source.rowBytes)
        status = module.writeHeader(&desc);
    else
        status = CONV_ERR_WRITE;

    // Bands in file order, the bottom band first: hostAccessMode 2 asks for no seeks, and RLE
    // files take nothing else.
    desc.hostAccessMode = kFileOrder;
    uint32_t bandRows = desc.bandHeight > 0 ? desc.bandHeight : 1;
    for (uint32_t done = 0; done < desc.height && status == CONV_OK;) {
        uint32_t rows = desc.height - done < bandRows ? desc.height - done : bandRows;
        desc.bandFirstRow = desc.height - 1 - done;
        desc.bandRows = rows;
        status = module.writeBand(&desc, picture.pixels.data() + size_t{done} * desc.rowBytes);
        done += rows;
    }
    if (status == CONV_OK) status = module.endWriting(&desc);
    module.writeCleanUp(&desc);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(TAVRIN_MODULE)
    const char* modulePath = argc > 4 ? argv[4] : TAVRIN_MODULE;
#else
    const char* modulePath = argc > 4 ? argv[4] : nullptr;
#endif
    std::string form = argc > 3 ? argv[3] : "win";
    const char* formName = form == "win"   ? "Win"
                           : form == "rle" ? "RLE"
                           : form == "os2" ? "OS2"
                                           : nullptr;
    if (argc < 3 || argc > 5 || formName == nullptr || modulePath == nullptr) {
        std::fprintf(stderr, "usage: minimal_host IN.bmp OUT.bmp [win|rle|os2] [MODULE]\n");
        return 2;
    }
    Module module;
    if (!LoadModule(modulePath, &module)) return 1;

    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "minimal_host: cannot open %s\n", argv[1]);
        return 1;
    }
    FileStream input(in);
    Picture picture;
    int32_t status = ReadPicture(module, &input, &picture);
    std::fclose(in);
    if (status != CONV_OK) {
        std::fprintf(stderr, "minimal_host: %s: read status %d\n", argv[1],
                     static_cast<int>(status));
        return 1;
    }

    std::string key = FormatKey(module);
    char* options = NewOptionList(key + "=" + formName);
    std::FILE* out = options != nullptr ? std::fopen(argv[2], "wb+") : nullptr;
    if (out == nullptr) {
        std::fprintf(stderr, "minimal_host: cannot create %s\n", argv[2]);
        FreeOptionList(options);
        return 1;
    }
    FileStream output(out);
    status = WritePicture(module, &output, picture, &options);
    // The set-up leaves the form it wrote in the list: RLE asked for a picture of other than 4
    // or 8 bits comes back as Win.
    std::string written = FindOption(options, key);
    FreeOptionList(options);  // the module may have replaced the block
    bool closed = std::fclose(out) == 0;
    if (status != CONV_OK || !closed) {
        std::fprintf(stderr, "minimal_host: %s: write status %d\n", argv[2],
                     static_cast<int>(status));
        std::remove(argv[2]);
        return 1;
    }
    std::printf("%s: %u x %u, %u bits per pixel, form %s\n", argv[2], picture.desc.width,
                picture.desc.height, unsigned{picture.desc.bitCount}, written.c_str());
    return 0;
}
