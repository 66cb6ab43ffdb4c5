// Format names, the export dialog and ConvSetup, answered by dialog scripts as a user would
// answer them; on Windows also the real dialog's state as the window system shows it.
#if defined(_WIN32)
#include <windows.h>  // before platform.h, which hides some of its macros
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "options/export_format.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "tests/support/temp_dir.h"
#include "tests/support/module_fixture.h"
#include "tools/module/dialog_script.h"

namespace tavrin::test {
namespace {

// Checks how a format name becomes a form, what the export dialog answers and how ConvSetup
// carries the chosen form through a settings file. In the dialog tests a DialogScript is built
// first and stays in scope while ShowExportDialog or ConvSetup runs; the answer and the resulting
// form or stored text are compared afterwards. The ConvSetup tests share a fixture whose temporary
// folder holds the settings file. On Windows a thread hook also copies the opened dialog's state
// into a global, which the tests read once the dialog has closed.
struct NameCase {
    const char* text;
    BmpExportFormat form;
};

class ParseFormatNameTest : public testing::TestWithParam<NameCase> {
  protected:
    void SetUp() override { TheModule(); }
};

// A name counts when the whole text matches without regard to case. Anything else means Windows,
// so "OS/2" and "RLE " with its trailing blank fall back instead of failing.
TEST_P(ParseFormatNameTest, NamesTheForm) {
    EXPECT_EQ(ParseFormatName(GetParam().text), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(Names, ParseFormatNameTest,
                         testing::Values(NameCase{"RLE", BmpExportFormat::WindowsRle},
                                         NameCase{"rle", BmpExportFormat::WindowsRle},
                                         NameCase{"Rle", BmpExportFormat::WindowsRle},
                                         NameCase{"OS2", BmpExportFormat::Os2},
                                         NameCase{"os2", BmpExportFormat::Os2},
                                         NameCase{"OS/2", BmpExportFormat::Windows},
                                         NameCase{"Windows", BmpExportFormat::Windows},
                                         NameCase{"Win", BmpExportFormat::Windows},
                                         NameCase{"", BmpExportFormat::Windows},
                                         NameCase{"RLE ", BmpExportFormat::Windows}),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             std::string name;
                             for (const char* p = info.param.text; *p != '\0'; ++p) {
                                 // Test names may not hold other characters, so "OS/2" becomes
                                 // OS_2. The cast is needed because isalnum is undefined for
                                 // negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             // The index keeps names apart that would otherwise differ only by
                             // case or be empty: "" gives Text__8.
                             return "Text_" + name + "_" + std::to_string(info.index);
                         });

TEST(FormatNameId, NamesEachForm) {
    EXPECT_EQ(FormatNameId(BmpExportFormat::Windows), 5u);
    EXPECT_EQ(FormatNameId(BmpExportFormat::WindowsRle), 6u);
    EXPECT_EQ(FormatNameId(BmpExportFormat::Os2), 7u);
}

// ----- ShowExportDialog
// ----------------------------------------------------------------------------

struct DialogCase {
    const char* name;
    int startForm;  // may be out of range
    bool rleAllowed;
    const char* script;
    int answer;
    int form;  // the form afterwards
};

class ShowExportDialogTest : public testing::TestWithParam<DialogCase> {
  protected:
    void SetUp() override { TheModule(); }
};

TEST_P(ShowExportDialogTest, ChoosesOrLeavesTheForm) {
    const DialogCase& c = GetParam();
    // The form goes in as the starting choice and comes back as the result, through the same
    // variable.
    auto form = static_cast<BmpExportFormat>(c.startForm);
    int answer;
    {
        tools::DialogScript script(c.script);
        answer = ShowExportDialog(nullptr, form, c.rleAllowed);
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(static_cast<int>(form), c.form);
}

// Clicks on 100, 101 and 102 choose forms 0, 1 and 2. A refused RLE start becomes 0 only through
// OK: after cancel the caller still has its 1, so the fallback must not be written to the form
// early.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, ShowExportDialogTest,
    testing::Values(DialogCase{"OkKeepsTheStartingForm", 2, true, "ok", 1, 2},
                    DialogCase{"RleChosenWhenAllowed", 0, true, "click 101; ok", 1, 1},
                    DialogCase{"RleRefusedStartsAtWindows", 1, false, "ok", 1, 0},
                    DialogCase{"RleRefusedCannotBeClicked", 0, false, "click 101; ok", 1, 0},
                    DialogCase{"RleRefusedOs2StillChosen", 1, false, "click 102; ok", 1, 2},
                    DialogCase{"InvalidFormStartsAtWindows", 7, true, "ok", 1, 0},
                    DialogCase{"NegativeFormStartsAtWindows", -1, true, "ok", 1, 0},
                    DialogCase{"CancelLeavesTheForm", 1, false, "click 102; cancel", 0, 1},
                    DialogCase{"EscLeavesTheForm", 2, true, "click 100; esc", 0, 2},
                    DialogCase{"CloseBoxLeavesTheForm", 0, true, "click 102; close", 0, 0}),
    [](const testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// ----- ConvSetup ---------------------------------------------------------------------------------

std::optional<std::string> ReadFile(const std::string& path) {
    // Binary mode keeps CR LF pairs as they are, so two results can be compared byte for byte.
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, which differs from the empty string of an empty
    // file.
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class ConvSetupTest : public testing::Test {
  protected:
    // Must run before Store or Stored, since section_ and key_ hold nothing defined until they are
    // loaded here.
    void SetUp() override {
        setup_ = Export<ConvSetupFn>("ConvSetup");
        // Section and key as the module loads them, in the system's code page.
        platform::LoadString(res::kFilterName, section_, sizeof section_);
        platform::LoadString(res::kFormatKey, key_, sizeof key_);
    }

    void Store(const char* value) {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_NE(platform::WriteProfileString(section_, key_, value, profile_.c_str()), 0);
    }
    std::string Stored() {
        char value[16];
        // "(none)" comes back when there is no entry, so a missing value cannot pass for a stored
        // "Win".
        platform::GetProfileString(section_, key_, "(none)", value, sizeof value, profile_.c_str());
        return value;
    }
    // The script lives until ConvSetup has returned. The path is taken from profile_ at the call,
    // so a test may point it elsewhere first.
    int32_t RunSetup(const char* answers) {
        tools::DialogScript script(answers);
        return setup_(nullptr, profile_.c_str());
    }

    ConvSetupFn setup_ = nullptr;
    TempDir dir_{"tavrin_setup_"};
    // Must stay below dir_, because members are initialized in order of declaration and this one
    // calls dir_.File.
    std::string profile_ = dir_.File("host.ini");
    char section_[64];
    char key_[40];
};

TEST_F(ConvSetupTest, OkWithOs2StoresOs2) {
    EXPECT_NE(RunSetup("click 102; ok"), 0);
    EXPECT_EQ(Stored(), "OS2");
}

// OK without a click stores the form the dialog started with, which makes the start visible in the
// file. "rle" returns as "RLE", so the fixed spelling is written and not the text that was read.
TEST_F(ConvSetupTest, StoredFormIsWhereTheDialogStarts) {
    Store("rle");
    EXPECT_NE(RunSetup("ok"), 0);
    EXPECT_EQ(Stored(), "RLE");
    Store("os2");
    EXPECT_NE(RunSetup("ok"), 0);
    EXPECT_EQ(Stored(), "OS2");
    Store("OS/2");
    EXPECT_NE(RunSetup("ok"), 0);
    EXPECT_EQ(Stored(), "Win");
}

// The same clicks leave form 0 when ShowExportDialog is told to refuse RLE, so ConvSetup has to
// allow it.
TEST_F(ConvSetupTest, RleCanAlwaysBeChosen) {
    Store("Win");
    EXPECT_NE(RunSetup("click 101; ok"), 0);
    EXPECT_EQ(Stored(), "RLE");
}

TEST_F(ConvSetupTest, MissingFileStartsAtWindows) {
    EXPECT_NE(RunSetup("ok"), 0);
    EXPECT_EQ(Stored(), "Win");
}

TEST_F(ConvSetupTest, CancelEscAndCloseBoxLeaveTheFileUntouched) {
    Store("RLE");
    std::optional<std::string> before = ReadFile(profile_);
    ASSERT_TRUE(before);
    // The click on 102 moves away from the stored RLE, so a save made by mistake would change the
    // bytes.
    for (const char* answers : {"click 102; cancel", "click 102; esc", "click 102; close"}) {
        SCOPED_TRACE(answers);
        EXPECT_EQ(RunSetup(answers), 0);
        EXPECT_EQ(ReadFile(profile_), before);
    }
}

TEST_F(ConvSetupTest, CancelWithoutFileCreatesNone) {
    EXPECT_EQ(RunSetup("cancel"), 0);
    EXPECT_FALSE(std::filesystem::exists(profile_));
}

TEST_F(ConvSetupTest, FailedWriteAnswersZero) {
    // The folder "missing" does not exist, so the file cannot be created. The answer is then 0,
    // the same as for a cancelled dialog.
    profile_ = (dir_.path() / "missing" / "host.ini").string();
    EXPECT_EQ(RunSetup("click 102; ok"), 0);
}

#if defined(_WIN32)
// What the real dialog shows when it opens, read through the window system before the script
// answers it.
struct OpenedDialog {
    bool seen = false;
    bool rleEnabled = false;
    bool checked[3] = {};
    std::string caption;
};

// Global because a hook procedure gets no pointer to data of its own.
OpenedDialog g_opened;

LRESULT CALLBACK InspectOnActivate(int code, WPARAM wParam, LPARAM lParam) {
    // Only the first activation is recorded; a later one could show the state after the script's
    // clicks.
    if (code == HCBT_ACTIVATE && !g_opened.seen) {
        auto dialog = reinterpret_cast<HWND>(wParam);
        // Other windows of the thread can be activated too. The export dialog is told apart by its
        // RLE button.
        if (GetDlgItem(dialog, res::kRadioRle) != nullptr) {
            g_opened.seen = true;
            g_opened.rleEnabled = IsWindowEnabled(GetDlgItem(dialog, res::kRadioRle)) != FALSE;
            for (int i = 0; i < 3; ++i) {
                // Relies on the three radio buttons having consecutive ids in the order of the
                // forms.
                g_opened.checked[i] =
                    IsDlgButtonChecked(dialog, res::kRadioWindows + i) == BST_CHECKED;
            }
            char caption[64] = {};
            GetWindowTextA(dialog, caption, sizeof caption);
            g_opened.caption = caption;
        }
    }
    // The activation goes ahead only if the hook answers 0, so the answer is left to the rest of
    // the chain.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class Inspector {
  public:
    Inspector() {
        g_opened = OpenedDialog{};
        // The hook covers this thread alone, so the dialog must be opened on the thread that made
        // the Inspector.
        hook_ = SetWindowsHookExA(WH_CBT, InspectOnActivate, nullptr, GetCurrentThreadId());
    }
    // Removing the hook here also covers a test that an ASSERT ends early. The snapshot in
    // g_opened stays readable.
    ~Inspector() { UnhookWindowsHookEx(hook_); }

  private:
    HHOOK hook_;
};

std::string SystemCaption() {
    // The caption is not in the string table: the template's UTF-8 text in the ANSI code page.
    char caption[64];
    const char* utf8 = "BMP 내보내기 옵션";
    wchar_t wide[64];
    // The conversion goes through UTF-16, as there is no direct call between two code pages.
    // Length -1 includes the final NUL, so both results are terminated.
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 64);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, caption, sizeof caption, nullptr, nullptr);
    return caption;
}

TEST_F(ConvSetupTest, RealDialogOpensWithRleEnabled) {
    Store("OS2");
    Inspector inspector;
    EXPECT_NE(RunSetup("click 100; ok"), 0);
    // Without a snapshot the fields keep their false defaults, and the EXPECT_FALSE checks below
    // would pass for nothing.
    ASSERT_TRUE(g_opened.seen);
    EXPECT_TRUE(g_opened.rleEnabled);
    EXPECT_FALSE(g_opened.checked[0]);
    EXPECT_FALSE(g_opened.checked[1]);
    EXPECT_TRUE(g_opened.checked[2]);
    EXPECT_EQ(g_opened.caption, SystemCaption());
    EXPECT_EQ(Stored(), "Win");
}

// The caller starts with RLE but refuses it, so Windows is checked instead. The click on the
// disabled button changes nothing and OK returns Windows.
TEST(RealExportDialog, RleRefusedOpensWithRleDisabledAndWindowsChecked) {
    TheModule();
    BmpExportFormat form = BmpExportFormat::WindowsRle;
    Inspector inspector;
    int answer;
    {
        tools::DialogScript script("click 101; ok");
        answer = ShowExportDialog(nullptr, form, false);
    }
    ASSERT_TRUE(g_opened.seen);
    EXPECT_FALSE(g_opened.rleEnabled);
    EXPECT_TRUE(g_opened.checked[0]);
    EXPECT_FALSE(g_opened.checked[1]);
    EXPECT_FALSE(g_opened.checked[2]);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(form, BmpExportFormat::Windows);
}
#endif

}  // namespace
}  // namespace tavrin::test
