// The setup command: the module's settings dialog over a settings file.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/cli/commands.h"
#include "tools/files/safe_files.h"
#include "tools/files/settings_place.h"
#include "tools/module/dialog_script.h"

namespace tavrin::tools {
namespace {

// Copies the file at `from` over `to`, which receives it whole or not at all.
bool CopyFileSafely(const std::string& from, const std::string& to, std::string* error) {
    int in = OpenInput(from, false, error);
    if (in < 0) return false;
    OutputFile output(to);
    int out = output.Open(false, error);
    bool ok = out >= 0 && CopyAll(in, out, error);
    CloseFile(in, error);
    if (out >= 0 && !CloseFile(out, error)) ok = false;
    return ok && output.Commit(error);
}

}  // namespace

int CmdSetup(Context& context, const Request& request) {
    const std::string& given = request.write.profilePath;
    if (given.empty()) {
        return Fail("no place for the settings file: set TAVRIN_PROFILE or give --profile INI",
                    kExitUsage);
    }
    // The Windows profile calls look for a relative name in the Windows folder, not here.
    std::error_code pathError;
    std::string path = std::filesystem::absolute(given, pathError).string();
    if (pathError) path = given;

    // ConvSetup answers 0 both for a cancel and for a save that failed. So the dialog works on a
    // copy in the temporary folder, whose save cannot fail for the file's sake: 0 is then a
    // cancel, and the program puts the saved copy in place itself, with its own reasons.
    std::string error;
    NamedTemporary copy;
    if (!copy.Make(&error)) return FailFile(given, error);
    std::error_code existsError;
    if (std::filesystem::exists(path, existsError)) {
        int probe = OpenInput(path, false, &error);  // a folder, FIFO or device is no settings file
        if (probe < 0) return FailFile(given, error);
        CloseFile(probe, &error);
        if (!CopyFileSafely(path, copy.path(), &error)) return FailFile(given, error);
    }

    auto setup = Need<ConvSetupFn>(context, "ConvSetup");
    int32_t result;
    bool opened;
    {
        DialogScript script(context.dialogInput);
        result = setup(nullptr, copy.path().c_str());
        opened = script.Opened();
    }
    if (result == 0) {
        if (!opened) return FailFile(given, "the dialog could not be opened");
        Say("cancelled, settings unchanged (" + given + ")");
        return kExitOk;
    }
    if (IsReadOnly(path)) return FailFile(given, "the settings file is read-only; not saved");
    // The first save in the default place makes its folder; a folder that --profile names is
    // the user's to make, as an output's is.
    if (request.defaultSettings && !MakeSettingsFolder(path, &error)) {
        return FailFile(given, error + "; not saved");
    }
    if (!CopyFileSafely(copy.path(), path, &error)) return FailFile(given, error + "; not saved");
    Say("settings saved to " + given);
    return kExitOk;
}

}  // namespace tavrin::tools
