// The modal dialog as the platform layer runs it: radio groups, disabled controls, Esc, the
// close box and scripts that run out. On Windows the same cases drive the real dialog manager
// through the window system, which is what the portable one must behave like.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "tests/support/module_fixture.h"
#include "tools/module/dialog_script.h"

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace tavrin::test {
namespace {

constexpr ConvLParam kInitDisableRle = 1;
constexpr intptr_t kConfirmed = 16;  // OK's result: this plus a bit per checked radio button

std::vector<int> g_commands;

// Checks button 100 (and disables 101 when asked); on OK ends with kConfirmed plus bit 0, 1 or
// 2 for each of 100, 101 and 102 that is checked; on Cancel ends with -1.
intptr_t CONV_API RecordingProc(ConvWindow dialog, uint32_t message, ConvWParam wParam,
                                ConvLParam lParam) {
    using namespace tavrin::res;
    if (message == platform::kMsgInitDialog) {
        if ((lParam & kInitDisableRle) != 0) platform::EnableControl(dialog, kRadioRle, false);
        platform::CheckRadio(dialog, kRadioWindows, kRadioOs2, kRadioWindows);
        return 1;
    }
    if (message != platform::kMsgCommand) return 0;
    int id = static_cast<int>(wParam & 0xFFFF);
    g_commands.push_back(id);
    if (id == platform::kIdOk) {
        intptr_t result = kConfirmed;
        for (int radio = kRadioWindows; radio <= kRadioOs2; ++radio) {
            if (platform::IsButtonChecked(dialog, radio)) result |= intptr_t{1} << (radio - 100);
        }
        platform::EndDialog(dialog, result);
        return 1;
    }
    if (id == platform::kIdCancel) {
        platform::EndDialog(dialog, -1);
        return 1;
    }
    return 0;
}

struct ScriptCase {
    const char* name;
    ConvLParam init;
    const char* script;
    intptr_t result;
    std::vector<int> commands;  // the command ids the procedure heard, in order
};

class DialogManagerTest : public testing::TestWithParam<ScriptCase> {
  protected:
    void SetUp() override {
        TheModule();  // on Windows the dialog template comes from the module
        g_commands.clear();
    }
};

TEST_P(DialogManagerTest, AnswersTheScript) {
    const ScriptCase& c = GetParam();
    intptr_t result;
    {
        tools::DialogScript script(c.script);
        result = platform::RunDialog(res::kExportDialog, nullptr, RecordingProc, c.init);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_commands, c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DialogManagerTest,
    testing::Values(
        ScriptCase{"ClickThenOk", 0, "click 102; ok", kConfirmed | 4, {102, 1}},
        ScriptCase{"RadioUnchecksItsGroup",
                   0,
                   "click 101; click 102; click 100; ok",
                   kConfirmed | 1,
                   {101, 102, 100, 1}},
        ScriptCase{
            "DisabledControlIgnoresClicks", kInitDisableRle, "click 101; ok", kConfirmed | 1, {1}},
        ScriptCase{"EscCancels", 0, "click 102; esc", -1, {102, 2}},
        ScriptCase{"CloseBoxCancels", 0, "close", -1, {2}},
        ScriptCase{"CancelButton", 0, "cancel", -1, {2}},
        ScriptCase{"ScriptThatRunsOutCancels", 0, "click 102", -1, {102, 2}},
        ScriptCase{"AnswersAfterTheEndAreNotUsed", 0, "ok; click 102; cancel", kConfirmed | 1, {1}},
        ScriptCase{
            "UnknownAnswersAndControlsSkipped", 0, "wiggle; click 555; OK", kConfirmed | 1, {1}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
TEST(PortableDialog, UnknownTemplateFailsToOpen) {
    EXPECT_EQ(platform::RunDialog(999, nullptr, RecordingProc, 0), -1);
}

TEST(PortableDialog, OperationsOnOtherWindowsAreIgnored) {
    int notADialog = 0;
    platform::EndDialog(&notADialog, 5);
    platform::CheckRadio(&notADialog, 100, 102, 101);
    EXPECT_FALSE(platform::IsButtonChecked(&notADialog, 101));
    EXPECT_EQ(notADialog, 0);
}

TEST(PortableDialog, WithoutScriptOrTerminalTheDialogIsCancelled) {
    g_commands.clear();
    unsetenv("TAVRIN_DIALOG_INPUT");
    // ctest gives no terminal; make sure of it for a run by hand too.
    if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)) GTEST_SKIP() << "run from a terminal";
    EXPECT_EQ(platform::RunDialog(res::kExportDialog, nullptr, RecordingProc, 0), -1);
    EXPECT_EQ(g_commands, std::vector<int>{2});
}

// The terminal driver, in a child process on a pseudo-terminal.
struct TerminalRun {
    int exitCode = -1;
    std::string screen;
};

// `columns`: the terminal's width, or 0 for the system's default.
TerminalRun RunOnTerminal(ConvLParam init, const std::string& keys, unsigned short columns) {
    TerminalRun run;
    int master = -1;
    winsize size{24, columns, 0, 0};
    pid_t child = forkpty(&master, nullptr, nullptr, columns != 0 ? &size : nullptr);
    if (child == 0) {
        unsetenv("TAVRIN_DIALOG_INPUT");
        intptr_t result = platform::RunDialog(res::kExportDialog, nullptr, RecordingProc, init);
        _exit(result < 0 ? 200 : static_cast<int>(result));
    }
    if (child < 0) return run;
    bool sent = false;
    bool closed = false;
    // A generous bound, so that a broken driver fails the test instead of hanging it.
    for (int waited = 0; waited < 400 && !closed; ++waited) {
        pollfd output{master, POLLIN, 0};
        if (poll(&output, 1, 50) > 0) {
            char chunk[512];
            ssize_t got = read(master, chunk, sizeof chunk);
            closed = got <= 0;  // the child has ended and closed the terminal
            if (got > 0) run.screen.append(chunk, static_cast<std::size_t>(got));
        }
        // Keys go in once the dialog is on the screen, its last line being the buttons'.
        if (!sent && run.screen.find("[Esc]") != std::string::npos) {
            ssize_t written = write(master, keys.data(), keys.size());
            sent = written == static_cast<ssize_t>(keys.size());
        }
    }
    if (!closed) kill(child, SIGKILL);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    close(master);
    return run;
}

// Keys typed into the terminal dialog, and what the screen must show. RecordingProc checks button
// 100 first; kInitDisableRle disables 101.
struct TerminalCase {
    const char* name;
    ConvLParam init;
    std::string keys;
    int exitCode;  // 200: cancelled
    std::vector<std::string> shown;
    unsigned short columns = 0;  // the terminal's width; 0: the default
};

class TerminalDialogTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalDialogTest, AnswersTheKeys) {
    const TerminalCase& c = GetParam();
    TerminalRun run = RunOnTerminal(c.init, c.keys, c.columns);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.screen;
    for (const std::string& text : c.shown) {
        EXPECT_NE(run.screen.find(text), std::string::npos) << text << "\n" << run.screen;
    }
}

const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kDownApplicationMode = "\x1bOB";
const std::string kShiftTab = "\x1b[Z";
const std::string kNewRow = "\r\n\r\x1b[2K";  // a row's end on the terminal, and the next's start

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalDialogTest,
    testing::Values(
        TerminalCase{"LettersChooseAndEnterConfirms",
                     kInitDisableRle,
                     "ro\r",
                     kConfirmed | 4,
                     {"[ BMP 내보내기 옵션 ]", "(-) Windows RLE 압축(R)", "(*) Windows 비압축(W)",
                      "(*) OS/2(O)", "[Enter] 확인"}},
        TerminalCase{"EscCancels", 0, "w\x1b", 200, {"[Esc] 취소"}},
        TerminalCase{"ItShowsItsKeys",
                     0,
                     "\x1b",
                     200,
                     {"[↑↓] choose", "[Tab] move", "[W/R/O] choose", "[Enter] 확인", "[Esc] 취소"}},
        TerminalCase{"ADisabledChoiceSaysWhy",
                     kInitDisableRle,
                     "\x1b",
                     200,
                     {"(-) Windows RLE 압축(R): RLE needs a 4- or 8-bit picture"}},
        TerminalCase{"FocusStartsOnTheCheckedChoice", 0, "\x1b", 200, {"> (*) Windows 비압축(W)"}},
        TerminalCase{"ArrowsMoveAndSpaceChooses",
                     0,
                     kDown + " " + kDown + " \r",
                     kConfirmed | 4,
                     {"> (*) Windows RLE 압축(R)", "> (*) OS/2(O)"}},
        TerminalCase{"RightAndApplicationModeArrowsMoveToo",
                     0,
                     kRight + kDownApplicationMode + " \r",
                     kConfirmed | 4,
                     {"> (*) OS/2(O)"}},
        TerminalCase{
            "ArrowsSkipADisabledChoice", kInitDisableRle, kDown + " \r", kConfirmed | 4, {}},
        // The arrows choose as the focus moves, within the radio group, as Windows does.
        TerminalCase{
            "DownThenEnterChooses", 0, kDown + "\r", kConfirmed | 2, {"> (*) Windows RLE 압축(R)"}},
        TerminalCase{"UpFromTheFirstChoiceWrapsInItsGroup",
                     0,
                     kUp + "\r",
                     kConfirmed | 4,
                     {"> (*) OS/2(O)"}},
        TerminalCase{"DownFromTheLastChoiceWrapsToTheFirst",
                     0,
                     kUp + kDown + "\r",
                     kConfirmed | 1,
                     {"> (*) Windows 비압축(W)"}},
        TerminalCase{"TabMovesWithoutChoosing", 0, "\t\r", kConfirmed | 1, {"> ( ) Windows RLE"}},
        TerminalCase{
            "ArrowsOnTheButtonsStayWithThem", 0, "\t\t\t" + kDown + "\r", 200, {"> < 취소 >"}},
        TerminalCase{
            "ShiftTabFromTheFirstChoiceWrapsToCancel", 0, kShiftTab + " ", 200, {"> < 취소 >"}},
        TerminalCase{"EnterOnTheCancelButtonCancels", 0, kShiftTab + "\r", 200, {}},
        TerminalCase{
            "SpaceOnTheOkButtonConfirms", 0, kDown + "\t\t ", kConfirmed | 2, {"> < 확인 >"}},
        // At 40 columns every line wraps between words, a key and its meaning kept together.
        TerminalCase{"AtFortyColumnsTheHintsWrapBetweenWords",
                     0,
                     "\x1b",
                     200,
                     {"  [↑↓] choose   [Tab] move" + kNewRow + "  [W/R/O] choose   [Enter] 확인" +
                      kNewRow + "  [Esc] 취소\r\n"},
                     40},
        TerminalCase{
            "AtFortyColumnsAReasonWrapsUnderItsChoice",
            kInitDisableRle,
            "\x1b",
            200,
            {"(-) Windows RLE 압축(R): RLE needs a" + kNewRow + "       4- or 8-bit picture"},
            40},
        TerminalCase{
            "AtEightyColumnsTheHintsTakeOneLine",
            0,
            "\x1b",
            200,
            {"  [↑↓] choose   [Tab] move   [W/R/O] choose   [Enter] 확인   [Esc] 취소\r\n"},
            80},
        TerminalCase{"EscThenALetterIsACancel", 0, "\x1bo", 200, {}}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace tavrin::test
