// The compiled-in copy of the string table and of dialog 100, for the portable platform layer.
#ifndef TAVRIN_RESOURCES_STRING_TABLE_H
#define TAVRIN_RESOURCES_STRING_TABLE_H

#include <cstddef>

namespace tavrin::res {

// The UTF-8 text of string `id`, or null when the table has none.
const char* FindString(unsigned id);

enum class ControlKind { AutoRadioButton, DefPushButton, PushButton };

struct DialogControl {
    ControlKind kind;
    int id;
    const char* text;
    int x, y, cx, cy;
    bool startsGroup;
};

struct DialogTemplate {
    int id;
    int x, y, cx, cy;
    const char* caption;
    int fontSize;
    const char* fontName;
    const DialogControl* controls;
    std::size_t controlCount;
};

// The template with this id, or null.
const DialogTemplate* FindDialog(int id);

}  // namespace tavrin::res

#endif  // TAVRIN_RESOURCES_STRING_TABLE_H
