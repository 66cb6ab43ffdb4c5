// Run-time loading of the module on both systems.
#include "tools/module/module_loader.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace tavrin::tools {
namespace {

// Finds the module's file, loads it and hands out its exports, once for Windows and once for
// systems with dlopen. A caller takes a path from DefaultModulePath, or builds one from
// DirectoryHolding and DefaultModulePathIn, gives it to Module::Load and then asks Resolve for
// each export. The Module object owns the system handle, so an address from Resolve is good only
// while that object lives. On Windows, Resolve also checks the name against the ordinal table
// below.
struct OrdinalEntry {
    const char* name;
    int ordinal;
};

// On Windows a name that is exported but not listed here is refused by Resolve, so a new export
// needs its entry too.
constexpr OrdinalEntry kOrdinals[] = {
    {"ConvAbout", 1},      {"ConvGetVersion", 2},  {"ConvGetDllInfo", 3},  {"SetupDlgBox", 4},
    {"ConvSetup", 5},      {"RDCheckFile", 6},     {"RDGetImageInfo", 7},  {"RDReadHeader", 8},
    {"RDSetupReading", 9}, {"RDReadBand", 10},     {"RDCleanUp", 11},      {"WRSetupWriting", 12},
    {"WRWriteHeader", 13}, {"WRWriteBand", 14},    {"WREndWriting", 15},   {"WRCleanUp", 16},
};

// Both separators count on both systems. "lib/a.so" gives "lib", a bare name gives ".", and
// "/a.so" gives "", to which "/name" can still be appended.
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int ExportOrdinal(const char* name) {
    for (const OrdinalEntry& entry : kOrdinals) {
        if (std::strcmp(entry.name, name) == 0) return entry.ordinal;
    }
    // No export has ordinal 0, so it stands for an unknown name.
    return 0;
}

#if defined(_WIN32)

std::string DefaultModulePath() {
    char self[MAX_PATH];
    // A path that does not fit comes back cut, with the buffer's size as its length, so that
    // length counts as a failure too.
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    return DefaultModulePathIn((length == 0 || length >= sizeof self) ? "." : DirectoryOf(self));
}

std::string DefaultModulePathIn(const std::string& dir) {
    return dir + "\\tavrin.dll";
}

std::string DirectoryHolding(const void* address) {
    HMODULE holder = nullptr;
    // The flags make the second argument an address inside the module instead of a name, and take
    // no reference, so nothing has to be freed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &holder)) {
        return ".";
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(holder, path, sizeof path);
    return (length == 0 || length >= sizeof path) ? "." : DirectoryOf(path);
}

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        *error = "cannot load module " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::unique_ptr<Module>(new Module(handle, path));
}

Module::~Module() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* Module::Resolve(const char* name, std::string* error) const {
    HMODULE handle = static_cast<HMODULE>(handle_);
    FARPROC byName = GetProcAddress(handle, name);
    if (byName == nullptr) {
        *error = "module " + path_ + " has no export " + name;
        return nullptr;
    }
    int ordinal = ExportOrdinal(name);
    FARPROC byOrdinal =
        ordinal == 0 ? nullptr : GetProcAddress(handle, MAKEINTRESOURCEA(ordinal));
    // This also catches a name without an ordinal, since byOrdinal is then null.
    if (byOrdinal != byName) {
        *error = "module " + path_ + " is broken: export " + name + " is not ordinal " +
                 std::to_string(ordinal);
        return nullptr;
    }
    return reinterpret_cast<void*>(byName);
}

#else

std::string DefaultModulePath() {
    char self[4096];
    // readlink writes no terminating NUL, so the string is built from the length it returns.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return DefaultModulePathIn(length <= 0 ? "." : DirectoryOf(std::string(self, length)));
}

std::string DirectoryHolding(const void* address) {
    Dl_info info{};
    // Unlike most calls, dladdr answers 0 on failure.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ".";
    return DirectoryOf(info.dli_fname);
}

std::string DefaultModulePathIn(const std::string& dir) {
    // Beside the program in the build folder; installed, the program is in bin/ and the module,
    // which nothing links, in lib/tavrin/. When neither exists, the message names the first.
    std::string beside = dir + "/libtavrin.so";
    // For "/usr/bin" this is "/usr/lib/tavrin/libtavrin.so".
    std::string installed = DirectoryOf(dir) + "/lib/tavrin/libtavrin.so";
    if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) {
        return installed;
    }
    return beside;
}

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
    // A bare name would make dlopen search the library path instead of the named file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a pass; RTLD_LOCAL keeps
    // the module's symbols from serving libraries loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when called, so the one answer is kept for both uses.
        const char* why = dlerror();
        *error = "cannot load module " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    return std::unique_ptr<Module>(new Module(handle, path));
}

Module::~Module() { dlclose(handle_); }

void* Module::Resolve(const char* name, std::string* error) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        *error = "module " + path_ + " has no export " + name;
        return nullptr;
    }
    return address;
}

#endif

}  // namespace tavrin::tools
