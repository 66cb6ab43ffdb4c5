// tavrin.dll in a process that already holds another copy of the compiler's runtime DLL, as a
// plug-in of an editor whose other plug-ins bring libgcc_s_dw2-1.dll: the module's own
// exceptions (a stream's failure claimed by the guard, the RLE data running out) must still
// unwind through the module's runtime, which knows its frames. Exit status 0 when both passes
// answer their listed status.
//
// usage: foreign_runtime_test MODULE.dll libgcc_s_dw2-1.dll
#include <windows.h>

#include <cstdio>
#include <vector>

#include "host/exports.h"
#include "host/msvc_throw.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/memory_stream.h"

namespace {

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
    using tavrin::test::BmpBuilder;
    using tavrin::test::MemoryStream;
    if (argc != 3) return 2;
    // Its own folder is searched for what it imports, as a plug-in's loader does it.
    char full[MAX_PATH];
    if (GetFullPathNameA(argv[2], sizeof full, full, nullptr) == 0 ||
        LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) == nullptr) {
        std::printf("cannot load %s\n", argv[2]);
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::printf("cannot load %s\n", argv[1]);
        return 2;
    }
    auto info = Export<RDGetImageInfoFn>(module, "RDGetImageInfo");
    auto header = Export<RDReadHeaderFn>(module, "RDReadHeader");
    auto band = Export<RDReadBandFn>(module, "RDReadBand");
    auto cleanUp = Export<RDCleanUpFn>(module, "RDCleanUp");
    if (info == nullptr || header == nullptr || band == nullptr || cleanUp == nullptr) return 2;
    int failures = 0;

    // The stream raises at its first call: the guard claims it and the module's runtime throws.
    MemoryStream raising(BmpBuilder::Windows(4, 4, 8).Build());
    raising.InjectFault(1, MemoryStream::Fault::Throw);
    ConvImageInfo record{};
    const int32_t raised = info(&raising, 0, 0, &record);
    if (raised != CONV_ERR_READ) {
        std::printf("FAIL a raising stream: RDGetImageInfo answered %d\n", int(raised));
        ++failures;
    }

    // RLE codes that end before the picture does: the refill's own exception.
    MemoryStream cut(BmpBuilder::Windows(9, 6, 8, 1).DistinctPalette(256).Pixels({5, 7}).Build());
    uint8_t palette[768];
    ConvImageDesc desc{};
    desc.stream = &cut;
    desc.palette = palette;
    if (header(&desc, 0, 0) != CONV_OK) {
        std::printf("FAIL RDReadHeader of the RLE file\n");
        return 1;
    }
    std::vector<uint8_t> row(desc.rowBytes);
    int32_t status = CONV_OK;
    for (uint32_t y = 0; y < desc.height && status == CONV_OK; ++y)
        status = band(&desc, row.data());
    cleanUp(&desc);
    if (status != CONV_ERR_READ) {
        std::printf("FAIL RLE data that run out: RDReadBand answered %d\n", int(status));
        ++failures;
    }
    std::printf("foreign_runtime_test: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
