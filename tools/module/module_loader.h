// Loads the module at run time and resolves its exports by name (checking the ordinal on Windows).
#ifndef TAVRIN_TOOLS_MODULE_MODULE_LOADER_H
#define TAVRIN_TOOLS_MODULE_MODULE_LOADER_H

#include <memory>
#include <string>

#include "host/exports.h"

namespace tavrin::tools {

// The ordinals that tavrin.def gives each export.
int ExportOrdinal(const char* name);

// The module built beside the running program: libtavrin.so or tavrin.dll.
std::string DefaultModulePath();
// The module for a program or library in `dir`: beside it, or on Linux installed in
// ../lib/tavrin/ when only that exists.
std::string DefaultModulePathIn(const std::string& dir);
// The folder of the program or library that holds `address`, or "." when unknown.
std::string DirectoryHolding(const void* address);

class Module {
public:
    // Null with a message in `error` when the file cannot be loaded.
    static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The export's address, or null with a message in `error` when it is missing or, on Windows,
    // when its ordinal does not lead to the same address.
    void* Resolve(const char* name, std::string* error) const;

    template <typename Fn>
    Fn Get(const char* name, std::string* error) const {
        return reinterpret_cast<Fn>(Resolve(name, error));
    }

    const std::string& path() const { return path_; }
    // The system's handle: HMODULE on Windows, the dlopen handle elsewhere.
    void* handle() const { return handle_; }

private:
    Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_MODULE_MODULE_LOADER_H
