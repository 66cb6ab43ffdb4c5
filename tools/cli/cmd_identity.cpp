// The identity commands: version and about.
#include <cstdio>

#include "tools/cli/commands.h"
#include "tools/module/dialog_script.h"

namespace tavrin::tools {

// Both entry points are looked up before either is called, so a line is printed only after both
// lookups.
int CmdVersion(Context& context, const Request& /*request*/) {
    auto getVersion = Need<ConvGetVersionFn>(context, "ConvGetVersion");
    auto getDllInfo = Need<ConvGetDllInfoFn>(context, "ConvGetDllInfo");
    int32_t version = getVersion();
    ConvDllInfo info{};
    getDllInfo(&info, 0);
    // Only the low three bytes are split into parts, while the hexadecimal number shows the whole
    // value: 0x00010203 prints as 1.2.3.
    std::printf("interface version: %d.%d.%d (0x%X)\n", (version >> 16) & 0xFF,
                (version >> 8) & 0xFF, version & 0xFF, static_cast<unsigned>(version));
    std::printf("filter name: %s\n", info.filterName);
    std::printf("file type: %s\n", info.fileTypeName);
    std::printf("file patterns: %s\n", info.filePatterns);
    return kExitOk;
}

int CmdAbout(Context& context, const Request& /*request*/) {
    auto about = Need<ConvAboutFn>(context, "ConvAbout");
    // The script has to be in place before the call opens the box, and as a local it stays until
    // the function returns.
    DialogScript script(context.dialogInput);
    int32_t result = about(nullptr);
    std::printf("about box closed (result %d)\n", result);
    return kExitOk;
}

}  // namespace tavrin::tools
