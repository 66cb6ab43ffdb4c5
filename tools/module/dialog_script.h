// Scripted answers for the module's dialogs and message boxes (--dialog-input).
#ifndef TAVRIN_TOOLS_MODULE_DIALOG_SCRIPT_H
#define TAVRIN_TOOLS_MODULE_DIALOG_SCRIPT_H

#include <string>

namespace tavrin::tools {

// The script is a list of answers separated by ";": "click ID", "ok", "cancel", "esc", "close".
// While an instance lives, every dialog or message box that the module opens on this thread is
// answered from the script. On Linux the module's own dialog manager reads the script from the
// environment variable TAVRIN_DIALOG_INPUT; on Windows the real dialog is driven through the
// window system. An empty script changes nothing: the user answers (on Windows the instance
// still watches whether a dialog appears).
class DialogScript {
  public:
    explicit DialogScript(const std::string& script);
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Whether a dialog could be shown while the instance lived: on Windows a dialog window was
    // made; on Linux the portable dialog had a script or a terminal to read.
    bool Opened() const;

  private:
    bool active_ = false;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_MODULE_DIALOG_SCRIPT_H
