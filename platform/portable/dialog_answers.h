// The answers that drive the portable dialog manager, and the parser of the script that gives
// them (TAVRIN_DIALOG_INPUT): answers separated by ";", each "click ID" (ID 0 to 65535), "ok"
// (a click on IDOK), "cancel" (a click on IDCANCEL), "esc" or "close", in any letter case and
// with any blanks around them.
#ifndef TAVRIN_PLATFORM_PORTABLE_DIALOG_ANSWERS_H
#define TAVRIN_PLATFORM_PORTABLE_DIALOG_ANSWERS_H

#include <string_view>
#include <vector>

namespace tavrin::portable {

enum class DialogAction { Click, Enter, Escape, Close };

struct DialogAnswer {
    DialogAction action;
    int id = 0;  // the control clicked

    bool operator==(const DialogAnswer&) const = default;
};

struct ParsedDialogScript {
    std::vector<DialogAnswer> answers;
    std::vector<std::string_view> unknown;  // items that are no answer, trimmed, in order
};

// Empty items (";;", blanks) are skipped; the views of `unknown` point into `script`.
ParsedDialogScript ParseDialogScript(std::string_view script);

}  // namespace tavrin::portable

#endif  // TAVRIN_PLATFORM_PORTABLE_DIALOG_ANSWERS_H
