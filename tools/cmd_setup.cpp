// The setup command: the module's settings dialog over a settings file.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/commands.h"
#include "tools/dialog_script.h"

namespace tavrin::tools {
namespace {

// ConvSetup answers 0 both for a cancel and for a failed write; a file that cannot be opened
// for writing tells the two apart. A file made only to find that out is removed again.
bool CanWrite(const std::string& path) {
    std::error_code error;
    bool existed = std::filesystem::exists(path, error);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
    return true;
}

}  // namespace

int CmdSetup(Context& context, const Args& args) {
    if (args.size() != 2 || args[0] != "--profile" || args[1].empty()) {
        return Fail("usage: tavrin setup --profile INI", kExitUsage);
    }
    const std::string& given = args[1];
    // The Windows profile calls look for a relative name in the Windows folder, not here.
    std::error_code error;
    std::string path = std::filesystem::absolute(given, error).string();
    if (error) path = given;

    auto setup = Need<ConvSetupFn>(context, "ConvSetup");
    int32_t result;
    {
        DialogScript script(context.dialogInput);
        result = setup(nullptr, path.c_str());
    }
    if (result != 0) {
        std::printf("settings saved to %s\n", given.c_str());
        return kExitOk;
    }
    if (!CanWrite(path)) return Fail("cannot write the settings file " + given);
    std::printf("cancelled, settings unchanged\n");
    return kExitOk;
}

}  // namespace tavrin::tools
