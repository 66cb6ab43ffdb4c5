// Dialog scripts on Windows. The window-system driver is not written yet: a script is accepted
// and ignored, so the user answers every dialog.
#include "tools/dialog_script.h"

namespace tavrin::tools {

DialogScript::DialogScript(const std::string& script) { active_ = !script.empty(); }

DialogScript::~DialogScript() = default;

}  // namespace tavrin::tools
