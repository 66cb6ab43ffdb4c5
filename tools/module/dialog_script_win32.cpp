// Dialog scripts on Windows: the module's real dialog or message box is answered through the
// window system, as a user would answer it.
//
// A thread CBT hook sees each dialog window (class "#32770") being activated, which happens after
// WM_INITDIALOG, and starts a timer on it; each tick performs one answer, so every answer's
// messages are handled before the next one comes. `click ID` clicks the control with BM_CLICK
// unless it is disabled, `ok` and `cancel` click IDOK and IDCANCEL, `esc` types the Esc key into
// the focused control for the dialog manager to handle, `close` uses the close box. A dialog
// still open when the answers run out is cancelled. One dialog is answered at a time, each from
// the script's start.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/module/dialog_script.h"

namespace tavrin::tools {
namespace {

constexpr UINT_PTR kTimerId = 0x7461;  // "ta"
constexpr UINT kTickMs = 50;

enum class Action { Click, Escape, Close };

struct Answer {
    Action action;
    int id = 0;
};

struct ScriptState {
    std::vector<Answer> answers;
    bool scripted = false;  // false: the user answers, the hook only watches
    bool seen = false;      // a dialog window was made
    HHOOK hook = nullptr;
    HWND dialog = nullptr;  // the dialog being answered
    std::size_t next = 0;
    int ticksAfterEnd = 0;
    ScriptState* outer = nullptr;  // a script this one hides while it lives
};

thread_local ScriptState* t_script = nullptr;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

bool ParseAnswer(std::string_view text, Answer* answer) {
    if (SameWord(text, "ok")) return *answer = {Action::Click, IDOK}, true;
    if (SameWord(text, "cancel")) return *answer = {Action::Click, IDCANCEL}, true;
    if (SameWord(text, "esc")) return *answer = {Action::Escape}, true;
    if (SameWord(text, "close")) return *answer = {Action::Close}, true;
    std::size_t space = text.find_first_of(" \t");
    if (space == std::string_view::npos || !SameWord(text.substr(0, space), "click")) return false;
    std::string number(Trim(text.substr(space)));
    char* end = nullptr;
    long id = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || id < 0 || id > 0xFFFF) return false;
    *answer = {Action::Click, static_cast<int>(id)};
    return true;
}

std::vector<Answer> ParseScript(std::string_view script) {
    std::vector<Answer> answers;
    while (!script.empty()) {
        std::size_t semicolon = script.find(';');
        std::string_view item = Trim(script.substr(0, semicolon));
        script.remove_prefix(semicolon == std::string_view::npos ? script.size() : semicolon + 1);
        if (item.empty()) continue;
        Answer answer;
        if (ParseAnswer(item, &answer)) {
            answers.push_back(answer);
        } else {
            std::fprintf(stderr, "dialog script: ignoring unknown answer '%.*s'\n",
                         static_cast<int>(item.size()), item.data());
        }
    }
    return answers;
}

bool IsDialogWindow(HWND window) {
    char name[16];
    return GetClassNameA(window, name, sizeof name) > 0 && std::string_view(name) == "#32770";
}

void Perform(HWND dialog, const Answer& answer) {
    switch (answer.action) {
        case Action::Click: {
            // A user cannot click a disabled control.
            HWND control = GetDlgItem(dialog, answer.id);
            if (control != nullptr && IsWindowEnabled(control)) {
                SendMessageA(control, BM_CLICK, 0, 0);
            }
            break;
        }
        case Action::Escape: {
            HWND focus = GetFocus();
            if (focus == nullptr) focus = dialog;
            UINT scan = MapVirtualKeyA(VK_ESCAPE, 0);
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 1 | (static_cast<LPARAM>(scan) << 16));
            PostMessageA(focus, WM_KEYUP, VK_ESCAPE,
                         1 | (static_cast<LPARAM>(scan) << 16) | (LPARAM{3} << 30));
            break;
        }
        case Action::Close:
            PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
    }
}

void CALLBACK OnTick(HWND window, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
    ScriptState* script = t_script;
    if (script == nullptr || window != script->dialog) {
        KillTimer(window, timer);
        return;
    }
    if (script->next < script->answers.size()) {
        Perform(window, script->answers[script->next++]);
        return;
    }
    // Out of answers: cancel as the user would, and if the dialog ignores that, end it.
    if (script->ticksAfterEnd++ == 0) {
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        return;
    }
    KillTimer(window, timer);
    EndDialog(window, -1);
}

LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam) {
    ScriptState* script = t_script;
    if (code == HCBT_ACTIVATE && script != nullptr) {
        auto window = reinterpret_cast<HWND>(wParam);
        bool answering = script->dialog != nullptr && IsWindow(script->dialog);
        if (IsDialogWindow(window)) script->seen = true;
        if (script->scripted && !answering && IsDialogWindow(window)) {
            script->dialog = window;
            script->next = 0;
            script->ticksAfterEnd = 0;
            SetTimer(window, kTimerId, kTickMs, OnTick);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

DialogScript::DialogScript(const std::string& script) {
    auto* state = new ScriptState;
    state->answers = ParseScript(script);
    state->scripted = !script.empty();
    state->hook = SetWindowsHookExA(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
    state->outer = t_script;
    t_script = state;
    active_ = true;
}

bool DialogScript::Opened() const {
    return active_ && t_script != nullptr && t_script->seen;
}

DialogScript::~DialogScript() {
    if (!active_) return;
    ScriptState* state = t_script;
    t_script = state->outer;
    if (state->hook != nullptr) UnhookWindowsHookEx(state->hook);
    delete state;
}

}  // namespace tavrin::tools
