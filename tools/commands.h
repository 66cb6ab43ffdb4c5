// The host program's commands and what they share.
#ifndef TAVRIN_TOOLS_COMMANDS_H
#define TAVRIN_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "tools/module_loader.h"

namespace tavrin::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the module or a file operation failed
constexpr int kExitUsage = 2;

struct Context {
    const Module& module;
    std::string dialogInput;  // scripted dialog answers from --dialog-input, or empty
};

using Args = std::vector<std::string>;

// Each command prints its own messages and answers the exit status.
int CmdVersion(Context& context, const Args& args);
int CmdAbout(Context& context, const Args& args);
int CmdSetup(Context& context, const Args& args);
int CmdInfo(Context& context, const Args& args);
int CmdImport(Context& context, const Args& args);
int CmdExport(Context& context, const Args& args);
int CmdConvert(Context& context, const Args& args);
int CmdDemo(Context& context, const Args& args);

// "not a BMP file (status 3)": the module's status in words, for messages.
std::string StatusMessage(int status);

// Prints "tavrin: <message>" on stderr and answers `exitCode`.
int Fail(const std::string& message, int exitCode = kExitFailure);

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

#endif  // TAVRIN_TOOLS_COMMANDS_H
