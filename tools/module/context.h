// What every pass of the host program shares: the loaded module, the user's choices for the
// dialogs and messages, and how a missing export is reported.
#ifndef TAVRIN_TOOLS_MODULE_CONTEXT_H
#define TAVRIN_TOOLS_MODULE_CONTEXT_H

#include <string>

#include "tools/module/module_loader.h"

namespace tavrin::tools {

struct Context {
    const Module& module;
    std::string dialogInput;  // scripted dialog answers from --dialog-input, or empty
    bool verbose = false;     // module statuses with their numbers
};

// What the user asked of a write pass.
struct WriteSettings {
    std::string form;         // "win", "rle", "os2" or "" (the settings file decides)
    std::string profilePath;  // settings file, or ""
    bool dialog = false;      // show the export-options dialog
};

// Resolves an export or throws ResolveError, which main reports as a broken module.
struct ResolveError {
    std::string message;
};
template <typename Fn>
Fn Need(const Context& context, const char* name) {
    std::string error;
    Fn fn = context.module.Get<Fn>(name, &error);
    if (fn == nullptr) throw ResolveError{error};
    return fn;
}

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_MODULE_CONTEXT_H
