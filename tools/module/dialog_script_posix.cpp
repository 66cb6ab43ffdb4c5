// Hands a dialog script to the module's portable dialog manager through the environment.
#include <unistd.h>

#include <cstdlib>

#include "tools/module/dialog_script.h"

namespace tavrin::tools {

DialogScript::DialogScript(const std::string& script) {
    if (script.empty()) return;
    setenv("TAVRIN_DIALOG_INPUT", script.c_str(), 1);
    active_ = true;
}

// The portable dialog reads its answers from the script, or else from a terminal on standard
// input and output; with neither it closes at once.
bool DialogScript::Opened() const {
    return active_ || (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1);
}

DialogScript::~DialogScript() {
    if (active_) unsetenv("TAVRIN_DIALOG_INPUT");
}

}  // namespace tavrin::tools
