// Hands a dialog script to the module's portable dialog manager through the environment.
#include <cstdlib>

#include "tools/dialog_script.h"

namespace tavrin::tools {

DialogScript::DialogScript(const std::string& script) {
    if (script.empty()) return;
    setenv("TAVRIN_DIALOG_INPUT", script.c_str(), 1);
    active_ = true;
}

DialogScript::~DialogScript() {
    if (active_) unsetenv("TAVRIN_DIALOG_INPUT");
}

}  // namespace tavrin::tools
