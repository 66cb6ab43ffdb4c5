// The portable dialog manager: runs a dialog described in resources/string_table.h modally, with
// the behaviour of the Windows dialog manager that dialog procedures rely on, and takes the
// user's answers from a script, from the terminal, or nowhere (then the dialog is cancelled).
//
// The procedure gets WM_INITDIALOG with the initialisation value, then WM_COMMAND (control id in
// the low 16 bits, BN_CLICKED in the high ones) for each click, Enter (the default button), Esc
// and the close box (both IDCANCEL). Automatic radio buttons check themselves and uncheck the
// rest of their group before the procedure hears of the click; a disabled control ignores
// clicks. The window handle is the address of the running dialog's state.
//
// The script comes from TAVRIN_DIALOG_INPUT: answers separated by ";", each "click ID", "ok",
// "cancel", "esc" or "close". Every dialog reads it from the start. A dialog still open when the
// answers run out is cancelled, so a process without a user never waits.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/portable/dialog_answers.h"
#include "resources/string_table.h"

namespace tavrin::platform {
namespace {

constexpr const char* kScriptVariable = "TAVRIN_DIALOG_INPUT";
constexpr uint32_t kNotifyClicked = 0;  // BN_CLICKED
constexpr int kEscapeSequenceWaitMs = 30;

struct Control {
    const res::DialogControl* source;
    std::string label;  // the text without its "&" markers
    char mnemonic = 0;  // the upper-cased letter after "&", or 0
    int group = 0;      // controls with the same number form one group
    bool enabled = true;
    bool checked = false;
};

struct DialogState {
    const res::DialogTemplate* dialog;
    DialogProc proc;
    std::vector<Control> controls;
    bool ended = false;
    intptr_t result = -1;
    DialogState* outer = nullptr;  // the dialog this one was opened from, if any
};

// The dialogs running on this thread, innermost first: control operations accept only their
// handles and ignore any other window.
thread_local DialogState* t_openDialogs = nullptr;

DialogState* StateOf(ConvWindow window) {
    for (DialogState* state = t_openDialogs; state != nullptr; state = state->outer) {
        if (state == window) return state;
    }
    return nullptr;
}

Control* FindControl(DialogState& state, int id) {
    for (Control& control : state.controls) {
        if (control.source->id == id) return &control;
    }
    return nullptr;
}

void StripMnemonic(const char* text, Control* control) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '&' && p[1] != '\0') {
            ++p;
            if (*p != '&' && control->mnemonic == 0) {
                control->mnemonic = static_cast<char>(UpperChar(*p));
            }
        }
        control->label.push_back(*p);
    }
}

std::vector<Control> BuildControls(const res::DialogTemplate& dialog) {
    std::vector<Control> controls;
    int group = 0;
    for (std::size_t i = 0; i < dialog.controlCount; ++i) {
        Control control;
        control.source = &dialog.controls[i];
        if (control.source->startsGroup && i > 0) ++group;
        control.group = group;
        StripMnemonic(control.source->text, &control);
        controls.push_back(std::move(control));
    }
    return controls;
}

void SendCommand(DialogState& state, int id) {
    auto wParam = static_cast<ConvWParam>(static_cast<uint16_t>(id)) |
                  (static_cast<ConvWParam>(kNotifyClicked) << 16);
    state.proc(&state, kMsgCommand, wParam, 0);
}

void Click(DialogState& state, int id) {
    Control* control = FindControl(state, id);
    if (control == nullptr || !control->enabled) return;
    if (control->source->kind == res::ControlKind::AutoRadioButton) {
        for (Control& other : state.controls) {
            if (other.group == control->group &&
                other.source->kind == res::ControlKind::AutoRadioButton) {
                other.checked = &other == control;
            }
        }
    }
    SendCommand(state, id);
}

int DefaultButton(const DialogState& state) {
    for (const Control& control : state.controls) {
        if (control.source->kind == res::ControlKind::DefPushButton) return control.source->id;
    }
    return kIdOk;
}

// Enter presses the default button, unless it is disabled.
void PressEnter(DialogState& state) {
    int id = DefaultButton(state);
    Control* control = FindControl(state, id);
    if (control != nullptr && !control->enabled) return;
    SendCommand(state, id);
}

// The close box does nothing while the Cancel button is disabled.
void PressClose(DialogState& state) {
    Control* cancel = FindControl(state, kIdCancel);
    if (cancel != nullptr && !cancel->enabled) return;
    SendCommand(state, kIdCancel);
}

using Action = portable::DialogAction;
using Answer = portable::DialogAnswer;

void Apply(DialogState& state, const Answer& answer) {
    switch (answer.action) {
        case Action::Click:
            Click(state, answer.id);
            break;
        case Action::Enter:
            PressEnter(state);
            break;
        case Action::Escape:
            SendCommand(state, kIdCancel);
            break;
        case Action::Close:
            PressClose(state);
            break;
    }
}

// ----- the terminal driver ----------------------------------------------------------------------

// Why the module's dialogs disable a control, which Windows shows only by greying it: the
// terminal says it beside the control.
struct DisabledReason {
    int dialog;
    int control;
    const char* text;
};
constexpr DisabledReason kDisabledReasons[] = {
    {100, 101, "RLE needs a 4- or 8-bit picture"},
};

const char* DisabledReasonOf(const DialogState& state, const Control& control) {
    for (const DisabledReason& reason : kDisabledReasons) {
        if (reason.dialog == state.dialog->id && reason.control == control.source->id) {
            return reason.text;
        }
    }
    return nullptr;
}

// Columns that UTF-8 text takes on a terminal: an escape sequence none, an East Asian wide
// character (Hangul, CJK, full-width forms) two, any other character one.
std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E))
                ++i;
            ++i;
            continue;
        }
        std::size_t length = byte < 0x80    ? 1
                             : byte >= 0xF0 ? 4
                             : byte >= 0xE0 ? 3
                             : byte >= 0xC0 ? 2
                                            : 1;
        uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        columns += wide ? 2 : 1;
        i += length;
    }
    return columns;
}

// Inside a piece of text that wrapping keeps together, a space is this byte until it is shown.
constexpr char kKeptSpace = '\x01';

// Breaks `text` into rows of at most `width` columns between words; a row after the first
// begins with `indent` spaces. A word longer than a row is the one thing broken inside.
std::vector<std::string> Wrap(const std::string& text, std::size_t width, std::size_t indent) {
    std::vector<std::string> rows(1);
    std::size_t used = 0;
    std::size_t at = 0;
    auto show = [](std::string piece) {
        for (char& c : piece) {
            if (c == kKeptSpace) c = ' ';
        }
        return piece;
    };
    while (at < text.size()) {
        std::size_t wordStart = text.find_first_not_of(' ', at);
        if (wordStart == std::string::npos) break;
        std::size_t wordEnd = text.find(' ', wordStart);
        if (wordEnd == std::string::npos) wordEnd = text.size();
        const std::string gap = text.substr(at, wordStart - at);
        std::string word = show(text.substr(wordStart, wordEnd - wordStart));
        at = wordEnd;
        const std::size_t columns = Columns(word);
        if (used > 0 && used + gap.size() + columns > width && used > indent) {
            rows.emplace_back(indent, ' ');
            used = indent;
        } else {
            rows.back() += gap;
            used += gap.size();
        }
        // A word wider than any row: as many characters as fit, then the rest on the next.
        while (used + Columns(word) > width && used < width && Columns(word) > width - indent) {
            std::size_t cut = 0;
            std::size_t fits = used;
            while (cut < word.size()) {
                std::size_t next = cut + 1;
                while (next < word.size() &&
                       (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80)
                    ++next;
                std::size_t add = Columns(std::string_view(word).substr(cut, next - cut));
                if (fits + add > width) break;
                fits += add;
                cut = next;
            }
            if (cut == 0) break;
            rows.back() += word.substr(0, cut);
            word = word.substr(cut);
            rows.emplace_back(indent, ' ');
            used = indent;
        }
        rows.back() += word;
        used += Columns(word);
    }
    return rows;
}

// The terminal's width in columns; 80 when it does not say.
std::size_t TerminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The dialog on a terminal: the controls one a line, the focus marked with ">", and a line that
// names the keys, each wrapped between words at the terminal's width. As in the Windows dialog,
// the arrows move the focus within its group, round its end, and an automatic radio button that
// the focus reaches is checked; Tab and Shift-Tab move it over every enabled control. Space
// presses the focused control, a control's letter presses it, Enter presses the focused push
// button or else the default one, and Esc, Ctrl-C and Ctrl-D cancel.
class Terminal {
  public:
    Terminal() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~Terminal() {
        if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Shows the dialog, then waits for a key that means something; nothing at the end of input.
    std::optional<Answer> Next(const DialogState& state) {
        PlaceFocus(state);
        for (;;) {
            Draw(state);
            std::optional<unsigned char> key = ReadByte(-1);
            if (!key) return std::nullopt;
            switch (*key) {
                case '\r':
                case '\n': {
                    const Control& focused = state.controls[focus_];
                    if (focused.source->kind != res::ControlKind::AutoRadioButton) {
                        return Answer{Action::Click, focused.source->id};
                    }
                    return Answer{Action::Enter};
                }
                case ' ':
                    return Answer{Action::Click, state.controls[focus_].source->id};
                case '\t':
                    MoveFocus(state, true);
                    continue;
                case 0x03:  // Ctrl-C
                case 0x04:  // Ctrl-D
                    return Answer{Action::Escape};
                case 0x1B: {
                    const Key escaped = ReadEscapeSequence();
                    switch (escaped) {
                        case Key::Escape:
                            return Answer{Action::Escape};
                        case Key::BackTab:
                            MoveFocus(state, false);
                            continue;
                        case Key::Previous:
                        case Key::Next:
                            if (std::optional<Answer> chosen =
                                    MoveInGroup(state, escaped == Key::Next)) {
                                return chosen;
                            }
                            continue;
                        case Key::Other:
                            continue;
                    }
                    continue;
                }
                default:
                    break;
            }
            char letter = UpperChar(static_cast<char>(*key));
            for (std::size_t i = 0; i < state.controls.size(); ++i) {
                const Control& control = state.controls[i];
                if (control.mnemonic != 0 && control.mnemonic == letter) {
                    if (control.enabled) focus_ = i;
                    return Answer{Action::Click, control.source->id};
                }
            }
        }
    }

  private:
    enum class Key { Escape, Previous, Next, BackTab, Other };

    // The next input byte, waiting at most `waitMs` (-1: for ever); nothing at the end of input
    // or when the wait ran out.
    std::optional<unsigned char> ReadByte(int waitMs) {
        if (pendingAt_ < pending_.size()) return static_cast<unsigned char>(pending_[pendingAt_++]);
        pending_.clear();
        pendingAt_ = 0;
        if (waitMs >= 0) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, waitMs) <= 0) return std::nullopt;
        }
        char chunk[64];
        for (;;) {
            ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            pending_.assign(chunk, static_cast<std::size_t>(got));
            pendingAt_ = 1;
            return static_cast<unsigned char>(pending_[0]);
        }
    }

    // After an Esc byte: a lone Esc is the key; Esc followed at once by "[" or "O" starts a
    // cursor or function key, read to its final byte. The arrows and Shift-Tab move the focus.
    Key ReadEscapeSequence() {
        std::optional<unsigned char> introducer = ReadByte(kEscapeSequenceWaitMs);
        if (!introducer) return Key::Escape;
        if (*introducer != '[' && *introducer != 'O') {
            --pendingAt_;  // Esc, then an ordinary key
            return Key::Escape;
        }
        for (;;) {
            std::optional<unsigned char> byte = ReadByte(kEscapeSequenceWaitMs);
            if (!byte) return Key::Other;
            if (*byte >= 0x40 && *byte <= 0x7E) {
                switch (*byte) {
                    case 'A':  // Up
                    case 'D':  // Left
                        return Key::Previous;
                    case 'B':  // Down
                    case 'C':  // Right
                        return Key::Next;
                    case 'Z':  // Shift-Tab
                        return Key::BackTab;
                    default:
                        return Key::Other;
                }
            }
        }
    }

    // The focus starts on the checked radio button, else on the first enabled control, and
    // never stays on a control that was disabled.
    void PlaceFocus(const DialogState& state) {
        if (placed_ && focus_ < state.controls.size() && state.controls[focus_].enabled) return;
        placed_ = true;
        focus_ = 0;
        for (std::size_t i = 0; i < state.controls.size(); ++i) {
            if (state.controls[i].enabled && state.controls[i].checked) {
                focus_ = i;
                return;
            }
        }
        for (std::size_t i = 0; i < state.controls.size(); ++i) {
            if (state.controls[i].enabled) {
                focus_ = i;
                return;
            }
        }
    }

    // To the next (or previous) enabled control, round the end of the list.
    void MoveFocus(const DialogState& state, bool forward) {
        std::size_t count = state.controls.size();
        std::size_t at = focus_;
        for (std::size_t tried = 0; tried < count; ++tried) {
            at = forward ? (at + 1) % count : (at + count - 1) % count;
            if (state.controls[at].enabled) {
                focus_ = at;
                return;
            }
        }
    }

    // Within the focused control's group, to the next (or previous) enabled control, round the
    // group's end; an automatic radio button reached that way is chosen, as Windows does.
    std::optional<Answer> MoveInGroup(const DialogState& state, bool forward) {
        const int group = state.controls[focus_].group;
        std::size_t count = state.controls.size();
        std::size_t at = focus_;
        for (std::size_t tried = 0; tried < count; ++tried) {
            at = forward ? (at + 1) % count : (at + count - 1) % count;
            const Control& control = state.controls[at];
            if (control.group != group || !control.enabled) continue;
            focus_ = at;
            if (control.source->kind == res::ControlKind::AutoRadioButton && !control.checked) {
                return Answer{Action::Click, control.source->id};
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    void Draw(const DialogState& state) {
        if (linesDrawn_ > 0) std::printf("\x1b[%dA", linesDrawn_);
        linesDrawn_ = 0;
        const std::size_t width = TerminalWidth();
        // Rows after a line's first are indented as far as its text.
        auto line = [&](const std::string& text, std::size_t indent = 2) {
            for (const std::string& row : Wrap(text, width, indent)) {
                std::printf("\r\x1b[2K%s\n", row.c_str());
                ++linesDrawn_;
            }
        };
        line(std::string("[ ") + state.dialog->caption + " ]");
        std::string buttons;
        std::string letters;
        int defaultId = DefaultButton(state);
        for (std::size_t i = 0; i < state.controls.size(); ++i) {
            const Control& control = state.controls[i];
            std::string marker = i == focus_ ? "> " : "  ";
            if (control.source->kind == res::ControlKind::AutoRadioButton) {
                std::string mark = !control.enabled ? "(-)" : control.checked ? "(*)" : "( )";
                std::string text = " " + marker + mark + " " + control.label;
                if (!control.enabled) {
                    const char* reason = DisabledReasonOf(state, control);
                    // Appended piece by piece: GCC 12 at -O3 sees a bogus overlap in the
                    // operator+ chain (-Werror=restrict).
                    text.insert(0, "\x1b[2m");
                    if (reason != nullptr) text.append(": ").append(reason);
                    text.append("\x1b[0m");
                }
                if (control.mnemonic != 0) {
                    letters += (letters.empty() ? "" : "/") + std::string(1, control.mnemonic);
                }
                line(text, 7);
                continue;
            }
            buttons += " " + marker + "< " + control.label + " >";
        }
        line(buttons);
        // Each key with its meaning is one piece that wrapping keeps whole.
        std::vector<std::string> pieces = {"[↑↓] choose", "[Tab] move"};
        if (!letters.empty()) pieces.push_back("[" + letters + "] choose");
        for (const Control& control : state.controls) {
            if (control.source->id == defaultId) pieces.push_back("[Enter] " + control.label);
        }
        for (const Control& control : state.controls) {
            if (control.source->id == kIdCancel) pieces.push_back("[Esc] " + control.label);
        }
        std::string keys = " ";
        for (std::string& text : pieces) {
            for (char& c : text) {
                if (c == ' ') c = kKeptSpace;
            }
            keys += (keys.size() > 1 ? "   " : " ") + text;
        }
        line(keys);
        std::fflush(stdout);
    }

    termios saved_{};
    bool raw_ = false;
    int linesDrawn_ = 0;
    std::string pending_;  // bytes read but not yet taken
    std::size_t pendingAt_ = 0;
    std::size_t focus_ = 0;
    bool placed_ = false;
};

bool HaveTerminal() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

// Runs the opened dialog until it ends; a dialog left open by its driver is cancelled.
void Drive(DialogState& state) {
    auto closeUnanswered = [&] {
        if (!state.ended) SendCommand(state, kIdCancel);
        if (!state.ended) {
            state.ended = true;
            state.result = -1;
        }
    };
    if (const char* script = std::getenv(kScriptVariable)) {
        portable::ParsedDialogScript parsed = portable::ParseDialogScript(script);
        for (std::string_view item : parsed.unknown) {
            std::fprintf(stderr, "dialog script: ignoring unknown answer '%.*s'\n",
                         static_cast<int>(item.size()), item.data());
        }
        for (const Answer& answer : parsed.answers) {
            if (state.ended) break;
            Apply(state, answer);
        }
        closeUnanswered();
        return;
    }
    if (HaveTerminal()) {
        Terminal terminal;
        while (!state.ended) {
            std::optional<Answer> answer = terminal.Next(state);
            if (!answer) break;
            Apply(state, *answer);
        }
    }
    closeUnanswered();
}

}  // namespace

intptr_t RunDialog(int templateId, ConvWindow /*owner*/, DialogProc proc, ConvLParam initValue) {
    const res::DialogTemplate* dialog = res::FindDialog(templateId);
    if (dialog == nullptr || proc == nullptr) return -1;
    DialogState state{dialog, proc, BuildControls(*dialog)};
    state.outer = t_openDialogs;
    t_openDialogs = &state;
    proc(&state, kMsgInitDialog, 0, initValue);
    // A procedure may end its dialog while it initialises it; then no one sees the dialog.
    if (!state.ended) Drive(state);
    t_openDialogs = state.outer;
    return state.result;
}

void CheckRadio(ConvWindow dialog, int firstId, int lastId, int checkId) {
    DialogState* state = StateOf(dialog);
    if (state == nullptr) return;
    for (Control& control : state->controls) {
        int id = control.source->id;
        if (id >= firstId && id <= lastId) control.checked = id == checkId;
    }
}

bool IsButtonChecked(ConvWindow dialog, int id) {
    DialogState* state = StateOf(dialog);
    Control* control = state == nullptr ? nullptr : FindControl(*state, id);
    return control != nullptr && control->checked;
}

void EnableControl(ConvWindow dialog, int id, bool enable) {
    DialogState* state = StateOf(dialog);
    Control* control = state == nullptr ? nullptr : FindControl(*state, id);
    if (control != nullptr) control->enabled = enable;
}

void EndDialog(ConvWindow dialog, intptr_t result) {
    DialogState* state = StateOf(dialog);
    if (state == nullptr) return;
    state->ended = true;
    state->result = result;
}

}  // namespace tavrin::platform

// ----- the script parser
// --------------------------------------------------------------------------

namespace tavrin::portable {
namespace {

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
        if (platform::UpperChar(a[i]) != platform::UpperChar(b[i])) return false;
    }
    return true;
}

std::optional<DialogAnswer> ParseAnswer(std::string_view text) {
    if (SameWord(text, "ok")) return DialogAnswer{DialogAction::Click, platform::kIdOk};
    if (SameWord(text, "cancel")) return DialogAnswer{DialogAction::Click, platform::kIdCancel};
    if (SameWord(text, "esc")) return DialogAnswer{DialogAction::Escape};
    if (SameWord(text, "close")) return DialogAnswer{DialogAction::Close};
    std::size_t space = text.find_first_of(" \t");
    if (space != std::string_view::npos && SameWord(text.substr(0, space), "click")) {
        std::string number(Trim(text.substr(space)));
        char* end = nullptr;
        errno = 0;
        long id = std::strtol(number.c_str(), &end, 10);
        if (!number.empty() && *end == '\0' && errno == 0 && id >= 0 && id <= 0xFFFF) {
            return DialogAnswer{DialogAction::Click, static_cast<int>(id)};
        }
    }
    return std::nullopt;
}

}  // namespace

ParsedDialogScript ParseDialogScript(std::string_view script) {
    ParsedDialogScript parsed;
    while (!script.empty()) {
        std::size_t semicolon = script.find(';');
        std::string_view item = Trim(script.substr(0, semicolon));
        script.remove_prefix(semicolon == std::string_view::npos ? script.size() : semicolon + 1);
        if (item.empty()) continue;
        if (std::optional<DialogAnswer> answer = ParseAnswer(item)) {
            parsed.answers.push_back(*answer);
        } else {
            parsed.unknown.push_back(item);
        }
    }
    return parsed;
}

}  // namespace tavrin::portable
