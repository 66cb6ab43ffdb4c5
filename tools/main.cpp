// tavrin: loads the BMP filter module and drives it to convert, inspect and configure.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tavrin::tools {
namespace {

// Parses the module and dialog-script options, finds the command word in a table, loads the module
// and passes the remaining words to the command's function with a Context that refers to that
// module. The command is checked before the module is loaded, so a mistyped word gets the usage
// text even when no module can be found. The process exit code is what the command returns, or the
// failure code of an earlier step. The status wording and stderr reporting at the end have
// external linkage, so command code can use them too.
struct Command {
    const char* name;
    int (*run)(Context&, const Args&);
    const char* usage;
};

constexpr Command kCommands[] = {
    {"version", CmdVersion, "version"},
    {"about", CmdAbout, "about"},
    {"setup", CmdSetup, "setup --profile INI"},
    {"info", CmdInfo, "info FILE"},
    {"import", CmdImport, "import FILE.bmp OUT.png"},
    {"export", CmdExport, "export IN.png OUT.bmp [--form win|rle|os2] [--profile INI] [--dialog]"},
    {"convert", CmdConvert, "convert IN.bmp OUT.bmp [--form win|rle|os2] [--profile INI] [--dialog]"},
    {"demo", CmdDemo, "demo [DIR]"},
};

int Usage() {
    std::fprintf(stderr, "usage: tavrin [--module PATH] [--dialog-input SCRIPT] COMMAND ...\n");
    for (const Command& command : kCommands) std::fprintf(stderr, "  tavrin %s\n", command.usage);
    return kExitUsage;
}

int Main(int argc, char** argv) {
#if defined(_WIN32)
    // Line ends as the program writes them, so that both builds print the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::string modulePath;
    std::string dialogInput;
    Args rest;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--module" || arg == "--dialog-input") {
            // An option in last place has no value to take, so the usage text is printed instead
            // of reading past argv.
            if (i + 1 >= argc) return Usage();
            (arg == "--module" ? modulePath : dialogInput) = argv[++i];
        } else {
            // Options are picked out wherever they stand, so `info a.bmp --module m` leaves {info,
            // a.bmp} here. A repeated option keeps its last value.
            rest.push_back(arg);
        }
    }
    if (rest.empty()) return Usage();
    const Command* command = nullptr;
    for (const Command& candidate : kCommands) {
        if (rest[0] == candidate.name) command = &candidate;
    }
    if (command == nullptr) {
        std::fprintf(stderr, "tavrin: unknown command '%s'\n", rest[0].c_str());
        return Usage();
    }
    if (modulePath.empty()) modulePath = DefaultModulePath();
    std::string error;
    // Context holds only a reference to the module, so this owner must stay alive until the
    // command has returned.
    std::unique_ptr<Module> module = Module::Load(modulePath, &error);
    if (!module) return Fail(error);
    Context context{*module, dialogInput};
    // Drops the command word, so that the command sees its first operand at index 0.
    rest.erase(rest.begin());
    try {
        return command->run(context, rest);
    } catch (const ResolveError& broken) {
        return Fail(broken.message);
    }
}

}  // namespace

std::string StatusMessage(int status) {
    // A status without a case keeps this text; the number appended below still identifies it.
    const char* text = "unknown status";
    switch (status) {
        case CONV_OK: text = "success"; break;
        case CONV_ERR_NOMEM: text = "out of memory"; break;
        case CONV_ERR_NOT_BMP: text = "not a BMP file"; break;
        case CONV_ERR_READ: text = "read failed or file not supported"; break;
        case CONV_CANCELLED: text = "cancelled"; break;
        case CONV_ERR_WRITE: text = "write failed or picture not writable"; break;
    }
    return std::string(text) + " (status " + std::to_string(status) + ")";
}

int Fail(const std::string& message, int exitCode) {
    std::fprintf(stderr, "tavrin: %s\n", message.c_str());
    return exitCode;
}

}  // namespace tavrin::tools

int main(int argc, char** argv) { return tavrin::tools::Main(argc, argv); }
