// The portable string table and dialog template, expanded from the same sources as the .rc file.
#include "resources/string_table.h"

#include <iterator>

namespace tavrin::res {
namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
#define TAVRIN_STRING(id, text) {id, text},
#include "resources/strings.inc"
#undef TAVRIN_STRING
};

// The shared dialog source writes control kinds as resource-script keywords, so each is mapped to
// its enumerator while that source is expanded.
#define AUTORADIOBUTTON ControlKind::AutoRadioButton
#define DEFPUSHBUTTON ControlKind::DefPushButton
#define PUSHBUTTON ControlKind::PushButton
// dialog100.inc is expanded twice. This pass drops the dialog line and turns each control into an
// array element; the second does the reverse, because the template needs the finished array for
// its pointer and count.
#define TAVRIN_DIALOG(id, x, y, cx, cy, caption, fontSize, fontName)
#define TAVRIN_CONTROL(kind, id, text, x, y, cx, cy, group) {kind, id, text, x, y, cx, cy, group != 0},
constexpr DialogControl kExportControls[] = {
#include "resources/dialog100.inc"
};
#undef TAVRIN_DIALOG
#undef TAVRIN_CONTROL

#define TAVRIN_DIALOG(id, x, y, cx, cy, caption, fontSize, fontName) \
    {id, x, y, cx, cy, caption, fontSize, fontName, kExportControls, std::size(kExportControls)},
#define TAVRIN_CONTROL(kind, id, text, x, y, cx, cy, group)
constexpr DialogTemplate kDialogs[] = {
#include "resources/dialog100.inc"
};
#undef TAVRIN_DIALOG
#undef TAVRIN_CONTROL
#undef AUTORADIOBUTTON
#undef DEFPUSHBUTTON
#undef PUSHBUTTON

}  // namespace

// A linear search in table order, so the first entry wins if an id occurs twice.
const char* FindString(unsigned id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}

const DialogTemplate* FindDialog(int id) {
    for (const DialogTemplate& dialog : kDialogs) {
        if (dialog.id == id) return &dialog;
    }
    return nullptr;
}

}  // namespace tavrin::res
