// A host built to Microsoft's C++ ABI, as the real host is: clang for i686-pc-windows-msvc, no
// Microsoft SDK and no C++ library, linked against Wine's own msvcrt.dll. It loads tavrin.dll and
// drives whole read and write passes over a stream whose failures are real Microsoft C++ throws,
// and checks that the module claims them: the listed status, nothing reaching the host's outer
// catch, the host's frames unwound, the pass cleaned up, and a fresh pass that works.
// Exit status 0 when every check held.
#include "host/exports.h"
#include "resources/resource_ids.h"

// ----- the few runtime and system functions it uses (the .def files beside this one) ---------
extern "C" {
int __cdecl printf(const char* format, ...);
void* __cdecl memset(void* to, int value, size_t bytes);
void* __cdecl memcpy(void* to, const void* from, size_t bytes);
int __cdecl memcmp(const void* a, const void* b, size_t bytes);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, size_t stackSize,
                                                   unsigned long(__stdcall* start)(void*),
                                                   void* parameter, unsigned long flags,
                                                   unsigned long* id);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle,
                                                                  unsigned long milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId();
__declspec(dllimport) unsigned __stdcall GetModuleFileNameA(void* module, char* name, unsigned size);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) unsigned __stdcall SearchPathA(const char* path, const char* name,
                                                     const char* extension, unsigned size,
                                                     char* found, char** filePart);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) void* __stdcall GlobalAlloc(unsigned flags, size_t bytes);
__declspec(dllimport) void* __stdcall GlobalLock(void* block);
__declspec(dllimport) int __stdcall GlobalUnlock(void* block);
__declspec(dllimport) void* __stdcall GlobalFree(void* block);
__declspec(dllimport) void* __stdcall GlobalHandle(const void* data);
__declspec(dllimport) int __stdcall LoadStringA(void* module, unsigned id, char* buffer, int size);

// MEMORY_BASIC_INFORMATION, for a walk over the address space.
struct MemoryRegion {
    void* baseAddress;
    void* allocationBase;
    unsigned long allocationProtect;
    size_t regionSize;
    unsigned long state;
    unsigned long protect;
    unsigned long type;
};
__declspec(dllimport) size_t __stdcall VirtualQuery(const void* address, MemoryRegion* region,
                                                    size_t size);
__declspec(dllimport) void* __stdcall CreateEventA(void* attributes, int manualReset,
                                                   int initialState, const char* name);

// Microsoft's C++ library defines type_info's virtual table, which every type descriptor of a
// thrown type points at; msvcrt.dll does not export it under this name. Catch clauses are matched
// by the descriptors' names, so nothing reads the table.
extern const void* const typeInfoTable[1] __asm__("??_7type_info@@6B@");
const void* const typeInfoTable[1] = {nullptr};

// Also the C++ library's: where an exception would leave a function that may not throw.
void __std_terminate() {
    printf("msvc_host: terminate\n");
    ExitProcess(3);
}
}

namespace {

// ----- checks ----------------------------------------------------------------------------------
int checks = 0;
int failures = 0;

void Expect(bool ok, const char* pass, const char* fault, int call, const char* what, long got) {
    ++checks;
    if (ok) return;
    ++failures;
    printf("FAIL %s, %s at stream call %d: %s (got %ld)\n", pass, fault, call, what, got);
}

const void* ExceptionChainHead() {
    const void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// ----- the stream ----------------------------------------------------------------------------
enum class Fault { None, StreamException, DerivedException, Int, Rethrow };

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::StreamException:
            return "throw IOStreamException()";
        case Fault::DerivedException:
            return "throw HostDiskError()";
        case Fault::Int:
            return "throw 42";
        case Fault::Rethrow:
            return "catch (...) { throw; }";
        default:
            return "no fault";
    }
}

// Runs of the destructors of the stream's locals, and of thrown HostDiskError objects.
int localsDestroyed = 0;
int thrownDestroyed = 0;

// A local of every stream call: its destructor runs whether the call returns or throws.
struct CallScope {
    ~CallScope() { ++localsDestroyed; }
};

// A failure class of the host's own, caught as IOStreamException; the runtime destroys it.
class HostDiskError : public IOStreamException {
  public:
    ~HostDiskError() { ++thrownDestroyed; }
};

constexpr int32_t kStreamCapacity = 65536;

class HostStream : public ConvStream {
  public:
    HostStream() = default;
    // A stream at the start of a copy of `file`'s bytes, with no calls made yet.
    explicit HostStream(const HostStream& file) : size_(file.size_) {
        memcpy(data_, file.data_, file.size_);
    }
    HostStream& operator=(const HostStream&) = delete;

    void FailAt(int call, Fault fault) {
        failAt_ = call;
        fault_ = fault;
    }

    int32_t Read(void* buffer, int32_t count) override {
        CallScope scope;
        Tick();
        int32_t n = count < size_ - position_ ? count : size_ - position_;
        if (n <= 0) return 0;
        memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }

    int32_t Write(const void* buffer, int32_t count) override {
        CallScope scope;
        Tick();
        if (count <= 0 || count > kStreamCapacity - position_) return 0;
        memcpy(data_ + position_, buffer, count);
        position_ += count;
        if (position_ > size_) size_ = position_;
        return count;
    }

    uint8_t Seek(int32_t position, int32_t, int32_t) override {
        CallScope scope;
        Tick();
        if (position < 0 || position > kStreamCapacity) return 0;
        position_ = position;
        return 1;
    }

    int calls() const { return calls_; }
    const uint8_t* data() const { return data_; }
    int32_t size() const { return size_; }

  private:
    void Tick() {
        if (++calls_ != failAt_) return;
        switch (fault_) {
            case Fault::StreamException:
                throw IOStreamException();
            case Fault::DerivedException:
                throw HostDiskError();
            case Fault::Int:
                throw 42;
            case Fault::Rethrow:
                // A stream that looks at its failure and passes it on.
                try {
                    throw HostDiskError();
                } catch (...) {
                    throw;
                }
            default:
                break;
        }
    }

    uint8_t data_[kStreamCapacity];
    int32_t size_ = 0;
    int32_t position_ = 0;
    int calls_ = 0;
    int failAt_ = 0;
    Fault fault_ = Fault::None;
};

// ----- the module --------------------------------------------------------------------------
void* module = nullptr;

template <typename Fn>
Fn Resolve(const char* name) {
    void* address = GetProcAddress(module, name);
    if (address == nullptr) {
        printf("tavrin.dll has no export %s\n", name);
        ExitProcess(2);
    }
    return reinterpret_cast<Fn>(address);
}

struct Exports {
    RDCheckFileFn checkFile;
    RDGetImageInfoFn imageInfo;
    RDReadHeaderFn readHeader;
    RDSetupReadingFn setupReading;
    RDReadBandFn readBand;
    RDCleanUpFn readCleanUp;
    WRSetupWritingFn setupWriting;
    WRWriteHeaderFn writeHeader;
    WRWriteBandFn writeBand;
    WREndWritingFn endWriting;
    WRCleanUpFn writeCleanUp;
} rd;

// The host's outer catch around every export: nothing may reach it.
int outerCatches = 0;
constexpr int32_t kReachedHost = -1;

template <typename Fn, typename... Args>
int32_t Call(Fn fn, Args... args) {
    try {
        return fn(args...);
    } catch (...) {
        ++outerCatches;
        return kReachedHost;
    }
}

// ----- pictures and passes -----------------------------------------------------------------
constexpr uint32_t kMaxPictureBytes = 4096;
constexpr uint32_t kBandRows = 3;  // fewer than the module allows: several bands a pass

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitCount = 8;
    uint32_t rowBytes = 0;
    uint8_t rows[kMaxPictureBytes];  // top row first
    uint8_t palette[768];
};

// Rows of runs and noise, so that both kinds of RLE code occur.
void MakePicture(Picture* picture, uint32_t width, uint32_t height, uint16_t bitCount) {
    picture->width = width;
    picture->height = height;
    picture->bitCount = bitCount;
    picture->rowBytes = (width * bitCount + 31) / 32 * 4;
    memset(picture->rows, 0, sizeof picture->rows);
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = picture->rows + y * picture->rowBytes;
        uint32_t bytes = (width * bitCount + 7) / 8;
        for (uint32_t x = 0; x < bytes;) {
            uint32_t length = 1 + next() % 9;
            uint8_t value = static_cast<uint8_t>(next());
            bool run = next() % 2 == 0;
            for (uint32_t i = 0; i < length && x < bytes; ++i, ++x)
                row[x] = run ? value : static_cast<uint8_t>(next());
        }
        // Pad bits past the width stay zero, as the module writes them back.
        uint32_t usedBits = width * bitCount % 8;
        if (usedBits != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits));
    }
    for (uint32_t i = 0; i < 768; ++i)
        picture->palette[i] = static_cast<uint8_t>(next());
}

// Where a pass stopped: the step and its status (CONV_OK when it ran to the end).
enum Step {
    kDone,
    kCheckFile,
    kImageInfo,
    kReadHeader,
    kReadBand,
    kWriteHeader,
    kWriteBand,
    kEndWriting
};

struct Outcome {
    Step step = kDone;
    int32_t status = CONV_OK;
    bool cleanedUp = true;  // the clean-up left no state
};

// The status the module lists for a thrown stream exception at that step.
int32_t ListedStatus(Step step) {
    switch (step) {
        case kCheckFile:
            return 0;
        case kImageInfo:
        case kReadHeader:
        case kReadBand:
            return CONV_ERR_READ;
        default:
            return CONV_ERR_WRITE;
    }
}

// An option list as the host hands it over: "key=form" in a locked block of movable memory.
constexpr unsigned kMoveable = 0x0002;  // GMEM_MOVEABLE
constexpr unsigned kZeroInit = 0x0040;  // GMEM_ZEROINIT
class OptionList {
  public:
    explicit OptionList(const char* form) {
        char key[64];
        int keyLength = LoadStringA(module, tavrin::res::kFormatKey, key, sizeof key);
        int formLength = 0;
        while (form[formLength] != '\0')
            ++formLength;
        void* block = GlobalAlloc(kMoveable | kZeroInit, keyLength + formLength + 3);
        list_ = static_cast<char*>(GlobalLock(block));
        memcpy(list_, key, keyLength);
        list_[keyLength] = '=';
        memcpy(list_ + keyLength + 1, form, formLength);
    }
    ~OptionList() {
        void* block = GlobalHandle(list_);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    ConvOptionList* ref() { return &list_; }

  private:
    ConvOptionList list_;
};

// A read pass as the host drives it: probe, info, set-up, every band from the bottom, clean-up.
Outcome ReadPass(HostStream& stream, Picture* picture, int* headerCalls) {
    Outcome outcome;
    auto stop = [&outcome](Step step, int32_t status) {
        outcome.step = step;
        outcome.status = status;
        return outcome;
    };
    int32_t status = Call(rd.checkFile, static_cast<ConvStream*>(&stream), 0);
    if (status != 1) return stop(kCheckFile, status);
    ConvImageInfo info;
    status = Call(rd.imageInfo, static_cast<ConvStream*>(&stream), 0, 0, &info);
    if (status != CONV_OK) return stop(kImageInfo, status);
    ConvImageDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.stream = &stream;
    desc.palette = picture->palette;
    status = Call(rd.readHeader, &desc, 0, 0);
    if (status != CONV_OK) return stop(kReadHeader, status);
    Call(rd.setupReading, &desc);
    if (headerCalls != nullptr) *headerCalls = stream.calls();
    picture->width = desc.width;
    picture->height = desc.height;
    picture->bitCount = desc.bitCount;
    picture->rowBytes = desc.rowBytes;
    const uint32_t bandHeight =
        desc.accessMode == 3 ? (desc.bandHeight < kBandRows ? desc.bandHeight : kBandRows) : 1;
    uint8_t band[kBandRows * 256];
    for (uint32_t bottom = desc.height; bottom > 0 && outcome.step == kDone;) {
        uint32_t rows = bandHeight < bottom ? bandHeight : bottom;
        desc.bandFirstRow = bottom - 1;
        desc.bandRows = rows;
        status = Call(rd.readBand, &desc, band);
        if (status != CONV_OK) {
            stop(kReadBand, status);
            break;
        }
        for (uint32_t j = 0; j < rows; ++j) {
            memcpy(picture->rows + (bottom - 1 - j) * desc.rowBytes, band + j * desc.rowBytes,
                   desc.rowBytes);
        }
        bottom -= rows;
    }
    Call(rd.readCleanUp, &desc);
    outcome.cleanedUp = desc.filterState == nullptr;
    return outcome;
}

// A write pass: set-up with the form in the option list, header, bands (top-down when the
// module takes them in any order), finishing, clean-up.
Outcome WritePass(const Picture& picture, const char* form, HostStream& stream) {
    Outcome outcome;
    OptionList options(form);
    ConvImageDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.stream = &stream;
    desc.width = picture.width;
    desc.height = picture.height;
    desc.bitCount = picture.bitCount;
    desc.palette = const_cast<uint8_t*>(picture.palette);
    desc.resolutionUnit = 3;
    desc.xResolution = 28;
    desc.yResolution = 28;
    int32_t status = Call(rd.setupWriting, &desc, options.ref(), 0);
    if (status != CONV_OK) {
        printf("WRSetupWriting answered %d for form %s\n", static_cast<int>(status), form);
        ExitProcess(2);
    }
    auto stop = [&outcome](Step step, int32_t status) {
        outcome.step = step;
        outcome.status = status;
    };
    status = Call(rd.writeHeader, &desc);
    if (status != CONV_OK) stop(kWriteHeader, status);
    const bool anyOrder = desc.accessMode == 3;
    desc.hostAccessMode = anyOrder ? 3 : 2;
    uint8_t band[kBandRows * 256];
    for (uint32_t done = 0; done < picture.height && outcome.step == kDone;) {
        uint32_t left = picture.height - done;
        uint32_t rows = left < kBandRows ? left : kBandRows;
        uint32_t first = anyOrder ? done + rows - 1 : picture.height - 1 - done;
        for (uint32_t j = 0; j < rows; ++j) {
            memcpy(band + j * picture.rowBytes, picture.rows + (first - j) * picture.rowBytes,
                   picture.rowBytes);
        }
        desc.bandFirstRow = first;
        desc.bandRows = rows;
        status = Call(rd.writeBand, &desc, static_cast<const uint8_t*>(band));
        if (status != CONV_OK) stop(kWriteBand, status);
        done += rows;
    }
    if (outcome.step == kDone) {
        status = Call(rd.endWriting, &desc);
        if (status != CONV_OK) stop(kEndWriting, status);
    }
    Call(rd.writeCleanUp, &desc);
    outcome.cleanedUp = desc.filterState == nullptr;
    return outcome;
}

bool SamePicture(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.rowBytes == b.rowBytes &&
           memcmp(a.rows, b.rows, a.rowBytes * a.height) == 0;
}

// What every faulted run must show besides its status.
void ExpectClean(const char* pass, Fault fault, int k, const HostStream& stream,
                 const Outcome& outcome, int destroyedBefore, int thrownBefore) {
    Expect(stream.calls() == k, pass, FaultName(fault), k, "the pass stopped at the throw",
           stream.calls());
    Expect(localsDestroyed - destroyedBefore == stream.calls(), pass, FaultName(fault), k,
           "every stream call's local was destroyed", localsDestroyed - destroyedBefore);
    const bool classObject = fault == Fault::DerivedException || fault == Fault::Rethrow;
    Expect(thrownDestroyed - thrownBefore == (classObject ? 1 : 0), pass,
           FaultName(fault), k, "the thrown object was destroyed once",
           thrownDestroyed - thrownBefore);
    Expect(outcome.cleanedUp, pass, FaultName(fault), k, "the clean-up left no state", 0);
}

// Every stream call of a read pass over `file` throws in turn.
void ReadPassFaults(const char* pass, const HostStream& file, const Picture& expected) {
    Picture picture;
    int headerCalls = 0;
    HostStream reference(file);
    Outcome clean = ReadPass(reference, &picture, &headerCalls);
    Expect(clean.step == kDone && SamePicture(picture, expected), pass, "no fault", 0,
           "the picture reads back", clean.status);
    const int calls = reference.calls();
    const Fault faults[] = {Fault::StreamException, Fault::DerivedException, Fault::Int,
                            Fault::Rethrow};
    for (Fault fault : faults) {
        for (int k = 1; k <= calls; ++k) {
            HostStream stream(file);
            stream.FailAt(k, fault);
            const void* chain = ExceptionChainHead();
            const int destroyed = localsDestroyed;
            const int thrown = thrownDestroyed;
            const int caught = outerCatches;
            Outcome outcome = ReadPass(stream, &picture, nullptr);
            const char* name = FaultName(fault);
            if (fault == Fault::Int && k <= headerCalls) {
                // Outside band reading an exception that is not the stream's passes on untouched.
                Expect(outerCatches == caught + 1, pass, name, k, "reached the host's catch",
                       outerCatches - caught);
            } else {
                Expect(outcome.status == ListedStatus(outcome.step), pass, name, k,
                       "the listed status", outcome.status);
                Expect(outerCatches == caught, pass, name, k, "nothing reached the host's catch",
                       outerCatches - caught);
            }
            ExpectClean(pass, fault, k, stream, outcome, destroyed, thrown);
            Expect(ExceptionChainHead() == chain, pass, name, k, "the exception chain is intact",
                   0);
            HostStream fresh(file);
            Outcome again = ReadPass(fresh, &picture, nullptr);
            Expect(again.step == kDone && SamePicture(picture, expected), pass, name, k,
                   "a fresh pass then reads the picture", again.status);
        }
    }
}

// Every stream call of a write pass in `form` throws in turn; answers the file written.
void WritePassFaults(const char* pass, const char* form, const Picture& picture,
                     HostStream* written) {
    Outcome clean = WritePass(picture, form, *written);
    Expect(clean.step == kDone, pass, "no fault", 0, "the pass succeeds", clean.status);
    const int calls = written->calls();
    const Fault faults[] = {Fault::StreamException, Fault::DerivedException, Fault::Rethrow};
    for (Fault fault : faults) {
        for (int k = 1; k <= calls; ++k) {
            HostStream stream;
            stream.FailAt(k, fault);
            const void* chain = ExceptionChainHead();
            const int destroyed = localsDestroyed;
            const int thrown = thrownDestroyed;
            const int caught = outerCatches;
            Outcome outcome = WritePass(picture, form, stream);
            const char* name = FaultName(fault);
            Expect(outcome.step != kDone && outcome.status == ListedStatus(outcome.step), pass,
                   name, k, "the listed status", outcome.status);
            Expect(outerCatches == caught, pass, name, k, "nothing reached the host's catch",
                   outerCatches - caught);
            ExpectClean(pass, fault, k, stream, outcome, destroyed, thrown);
            Expect(ExceptionChainHead() == chain, pass, name, k, "the exception chain is intact",
                   0);
            HostStream fresh;
            Outcome again = WritePass(picture, form, fresh);
            Expect(again.step == kDone && fresh.size() == written->size() &&
                       memcmp(fresh.data(), written->data(), fresh.size()) == 0,
                   pass, name, k, "a fresh pass then writes the same file", again.status);
        }
    }
}

// The runtime DLLs of the compiler that builds the module: none may be where the loader looks,
// and loading the module must not bring one in.
const char* const kRuntimeDlls[] = {"libgcc_s_dw2-1.dll", "libstdc++-6.dll",
                                    "libwinpthread-1.dll"};

// The module as an editor finds it: plugins\tavrin.dll in the folder of its own program.
char pluginPath[520];

void FindPlugin() {
    unsigned length = GetModuleFileNameA(nullptr, pluginPath, sizeof pluginPath);
    while (length > 0 && pluginPath[length - 1] != '\\')
        --length;
    const char kPlugin[] = "plugins\\tavrin.dll";
    if (length + sizeof kPlugin > sizeof pluginPath) ExitProcess(2);
    memcpy(pluginPath + length, kPlugin, sizeof kPlugin);
}

void LoadModule() {
    module = LoadLibraryA(pluginPath);
    if (module == nullptr) {
        printf("cannot load %s\n", pluginPath);
        ExitProcess(2);
    }
    rd = Exports{Resolve<RDCheckFileFn>("RDCheckFile"),
                 Resolve<RDGetImageInfoFn>("RDGetImageInfo"),
                 Resolve<RDReadHeaderFn>("RDReadHeader"),
                 Resolve<RDSetupReadingFn>("RDSetupReading"),
                 Resolve<RDReadBandFn>("RDReadBand"),
                 Resolve<RDCleanUpFn>("RDCleanUp"),
                 Resolve<WRSetupWritingFn>("WRSetupWriting"),
                 Resolve<WRWriteHeaderFn>("WRWriteHeader"),
                 Resolve<WRWriteBandFn>("WRWriteBand"),
                 Resolve<WREndWritingFn>("WREndWriting"),
                 Resolve<WRCleanUpFn>("WRCleanUp")};
}

// What the process holds. Its private bytes: every committed page of private memory, found by a
// walk over the address space. Its handles: Wine counts none, so the value of a new handle stands
// in, as both systems hand out the lowest free slot of the table and a handle left open keeps its
// slot, pushing new ones up.
struct Holdings {
    uintptr_t nextHandle = 0;
    size_t privateBytes = 0;
};

Holdings Measure() {
    constexpr unsigned long kCommit = 0x1000;   // MEM_COMMIT
    constexpr unsigned long kPrivate = 0x20000;  // MEM_PRIVATE
    Holdings now;
    void* probe = CreateEventA(nullptr, 1, 0, nullptr);
    now.nextHandle = reinterpret_cast<uintptr_t>(probe);
    CloseHandle(probe);
    MemoryRegion region;
    for (uintptr_t at = 0x10000; VirtualQuery(reinterpret_cast<const void*>(at), &region,
                                              sizeof region) == sizeof region;) {
        if (region.state == kCommit && region.type == kPrivate) now.privateBytes += region.regionSize;
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.baseAddress) + region.regionSize;
        if (next <= at) break;
        at = next;
    }
    return now;
}

// A plug-in's life in its editor: loaded, a read pass whose stream throws (so that the module's
// own runtime unwinds through its frames) and a write pass, freed; again and again. The static
// runtime's frame tables and thread data must come and go with the DLL. What the process holds is
// measured once the first cycles have settled the heap, and again at the end.
constexpr int kCycles = 1000;
constexpr int kSettlingCycles = 100;
// The module's runtime is the win32 thread model's, without winpthread, and its unload gives back
// the emergency pool, TLS indexes and lock semaphores that runtime takes: the process then holds
// no more at the end than after the first cycles, as with a plain C DLL. The bound is one step of
// the heap's commits (64 KiB) over all the cycles, so 80 bytes left a cycle fail it.
constexpr size_t kPrivateBytesNoise = 64 * 1024;
constexpr uintptr_t kHandleNoise = 4 * 4;  // four slots (values go in fours); a handle a cycle: 900

void LoadAndFreeCycles(const Picture& picture, const HostStream& rleFile) {
    FreeLibrary(module);
    Holdings settled;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        LoadModule();
        Picture read;
        HostStream stream(rleFile);
        stream.FailAt(7, Fault::DerivedException);
        Outcome faulted = ReadPass(stream, &read, nullptr);
        Expect(faulted.step != kDone && faulted.status == ListedStatus(faulted.step),
               "load-and-free cycles", "throw HostDiskError()", cycle, "the listed status",
               faulted.status);
        HostStream written;
        Outcome clean = WritePass(picture, "RLE", written);
        Expect(clean.step == kDone && written.size() == rleFile.size() &&
                   memcmp(written.data(), rleFile.data(), written.size()) == 0,
               "load-and-free cycles", "no fault", cycle, "the same file written", clean.status);
        Expect(FreeLibrary(module) != 0, "load-and-free cycles", "no fault", cycle,
               "the module is freed", 0);
        module = nullptr;
        if (cycle == kSettlingCycles) settled = Measure();
    }
    const Holdings end = Measure();
    printf("msvc_host: %d load-and-free cycles: a new handle is %#lx after %d, %#lx at the end; "
           "private bytes %lu after %d, %lu at the end\n",
           kCycles, static_cast<unsigned long>(settled.nextHandle), kSettlingCycles,
           static_cast<unsigned long>(end.nextHandle),
           static_cast<unsigned long>(settled.privateBytes), kSettlingCycles,
           static_cast<unsigned long>(end.privateBytes));
    Expect(settled.nextHandle != 0 && end.nextHandle <= settled.nextHandle + kHandleNoise,
           "load-and-free cycles", "no fault", kCycles, "no handle is left behind",
           static_cast<long>(end.nextHandle - settled.nextHandle));
    Expect(settled.privateBytes != 0 && end.privateBytes <= settled.privateBytes + kPrivateBytesNoise,
           "load-and-free cycles", "no fault", kCycles, "private bytes do not grow",
           static_cast<long>(end.privateBytes - settled.privateBytes));
    LoadModule();
}

// Passes on a thread that did not load the module, with every call of each throwing in turn.
struct ThreadWork {
    const Picture* picture;
    unsigned long loaderThread;
};

unsigned long __stdcall SecondThread(void* parameter) {
    const auto* work = static_cast<const ThreadWork*>(parameter);
    Expect(GetCurrentThreadId() != work->loaderThread, "second thread", "no fault", 0,
           "runs apart from the loader", 0);
    HostStream rleFile;
    WritePassFaults("write pass RLE, second thread", "RLE", *work->picture, &rleFile);
    ReadPassFaults("read pass RLE-8, second thread", rleFile, *work->picture);
    HostStream uncompressedFile;
    WritePassFaults("write pass Win, second thread", "Win", *work->picture, &uncompressedFile);
    ReadPassFaults("read pass uncompressed, second thread", uncompressedFile, *work->picture);
    return 0;
}

void PassesOnASecondThread(const Picture& picture) {
    ThreadWork work{&picture, GetCurrentThreadId()};
    const int before = checks;
    void* thread = CreateThread(nullptr, 0, SecondThread, &work, 0, nullptr);
    Expect(thread != nullptr, "second thread", "no fault", 0, "starts", 0);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, 0xFFFFFFFF);
    CloseHandle(thread);
    Expect(checks - before > 1000, "second thread", "no fault", 0, "ran its passes",
           checks - before);
}

}  // namespace

extern "C" void HostMain() {
    FindPlugin();
    char found[520];
    for (const char* dll : kRuntimeDlls) {
        Expect(SearchPathA(nullptr, dll, nullptr, sizeof found, found, nullptr) == 0,
               "the search path", dll, 0, "holds no runtime DLL", 1);
    }
    LoadModule();
    for (const char* dll : kRuntimeDlls) {
        Expect(GetModuleHandleA(dll) == nullptr, "loading the module", dll, 0,
               "brought in no runtime DLL", 1);
    }

    Picture picture;
    MakePicture(&picture, 37, 11, 8);
    // The write passes make the files that the read passes then read back.
    HostStream uncompressedFile;
    HostStream rleFile;
    HostStream os2File;
    WritePassFaults("write pass Win", "Win", picture, &uncompressedFile);
    WritePassFaults("write pass RLE", "RLE", picture, &rleFile);
    WritePassFaults("write pass OS2", "OS2", picture, &os2File);
    ReadPassFaults("read pass uncompressed", uncompressedFile, picture);
    ReadPassFaults("read pass RLE-8", rleFile, picture);
    ReadPassFaults("read pass OS/2", os2File, picture);
    PassesOnASecondThread(picture);
    LoadAndFreeCycles(picture, rleFile);
    Expect(FreeLibrary(module) != 0, "the end", "no fault", 0, "the module is freed", 0);

    printf("msvc_host: %d checks, %d failed\n", checks, failures);
    ExitProcess(failures == 0 && checks > 0 ? 0 : 1);
}
