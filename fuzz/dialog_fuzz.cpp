// Fuzzes the dialog script parser, and the export dialog driven by what it parsed. Every item of
// the script is an answer or an unknown item; the answers written out again parse to the same
// answers; and the dialog, run with them through SetupDlgBox, ends as a model of its radio group
// says. The input's last byte is the dialog's initialisation value (bits 0-2); the rest is the
// script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/uncovered.h"
#include "host/exports.h"
#include "platform/platform.h"
#include "platform/portable/dialog_answers.h"

namespace {

using tavrin::fuzz::Check;
using tavrin::portable::DialogAction;
using tavrin::portable::DialogAnswer;
namespace platform = tavrin::platform;

constexpr int kRadioFirst = 100;
constexpr int kRadioRle = 101;
constexpr int kRadioLast = 102;

// The items of a script: the text between ";" with blanks around it dropped, empty ones skipped.
TAVRIN_UNCOVERED std::size_t CountItems(std::string_view script) {
    std::size_t items = 0;
    for (;;) {
        std::size_t semicolon = script.find(';');
        std::string_view item = script.substr(0, semicolon);
        bool blank = true;
        for (char c : item) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
                blank = false;
            }
        }
        if (!blank) ++items;
        if (semicolon == std::string_view::npos) return items;
        script.remove_prefix(semicolon + 1);
    }
}

TAVRIN_UNCOVERED std::string Write(const std::vector<DialogAnswer>& answers) {
    std::string script;
    for (const DialogAnswer& answer : answers) {
        switch (answer.action) {
            case DialogAction::Click:
                script += answer.id == platform::kIdOk       ? "ok"
                          : answer.id == platform::kIdCancel ? "cancel"
                                                             : "click " + std::to_string(answer.id);
                break;
            case DialogAction::Escape:
                script += "esc";
                break;
            case DialogAction::Close:
                script += "close";
                break;
            case DialogAction::Enter:
                Check(false);  // no script answer means Enter
        }
        script += "; ";
    }
    return script;
}

// The export dialog as its procedure and the dialog manager define it: the initial radio button
// checked, RLE disabled unless allowed, clicks on a disabled or unknown control ignored, OK ends
// with the checked form, Cancel, Esc and the close box with -1, and so does running out.
TAVRIN_UNCOVERED intptr_t ModelResult(const std::vector<DialogAnswer>& answers, int init) {
    bool rleEnabled = (init & 4) != 0;
    int checked = kRadioFirst + (init & 3);  // 103: none of the three
    for (const DialogAnswer& answer : answers) {
        if (answer.action != DialogAction::Click) return -1;
        if (answer.id >= kRadioFirst && answer.id <= kRadioLast) {
            if (answer.id != kRadioRle || rleEnabled) checked = answer.id;
        } else if (answer.id == platform::kIdOk) {
            return checked == kRadioFirst ? 0 : checked == kRadioRle ? 1 : 2;
        } else if (answer.id == platform::kIdCancel) {
            return -1;
        }
    }
    return -1;
}

// Hands the script to the dialog manager through the environment. setenv would keep every value
// it was ever given; this entry is a buffer of ours, rewritten in place, and a longer one when a
// script outgrows it (the old ones are kept: the environment pointed at them). It stays set, so
// that no dialog ever waits for a terminal.
TAVRIN_UNCOVERED void SetScript(const std::string& script) {
    static constexpr std::string_view kName = "TAVRIN_DIALOG_INPUT=";
    static std::deque<std::vector<char>> entries;
    std::size_t needed = kName.size() + script.size() + 1;
    if (entries.empty() || entries.back().size() < needed) {
        entries.emplace_back(needed * 2 > 4096 ? needed * 2 : 4096);
        std::copy(kName.begin(), kName.end(), entries.back().begin());
        putenv(entries.back().data());
    }
    std::vector<char>& entry = entries.back();
    std::copy(script.begin(), script.end(), entry.begin() + kName.size());
    entry[kName.size() + script.size()] = '\0';
}

TAVRIN_UNCOVERED void Run(std::string_view script, int init) {
    tavrin::portable::ParsedDialogScript parsed = tavrin::portable::ParseDialogScript(script);
    Check(parsed.answers.size() + parsed.unknown.size() == CountItems(script));
    for (const DialogAnswer& answer : parsed.answers) {
        Check(answer.action != DialogAction::Enter && answer.id >= 0 && answer.id <= 0xFFFF);
    }
    const std::string written = Write(parsed.answers);
    tavrin::portable::ParsedDialogScript again = tavrin::portable::ParseDialogScript(written);
    Check(again.answers == parsed.answers && again.unknown.empty());

    SetScript(written);
    intptr_t result = platform::RunDialog(100, nullptr, SetupDlgBox, init);
    Check(result == ModelResult(parsed.answers, init));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Run(std::string_view(reinterpret_cast<const char*>(data), size - 1), data[size - 1] & 7);
    return 0;
}
