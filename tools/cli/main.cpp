// tavrin: loads the BMP filter module and drives it to convert, inspect and configure. The whole
// command line is parsed here.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/cli/commands.h"
#include "tools/cli/usage.h"
#include "tools/files/safe_files.h"
#include "tools/files/settings_place.h"
#include "tools/module/host_passes.h"
#include "version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tavrin::tools {
namespace {

// Turns the command line into one Request and hands it to the command it names. Main registers a
// CLI11 subcommand per command, whose options write into that Request, and keeps each beside its
// function in a Command. After the parse it answers help and usage errors, fills in the default
// settings path, and then loads the module and calls the chosen function with a Context. The outer
// main turns exceptions into an exit status and finishes standard output last.
const std::string kLimit = std::to_string(kDefaultMaxPixels);
const std::string kExitStatus =
    "Exit status: 0 done; 1 failed, cancelled or nothing written; 2 usage error.";
const std::string kStandardStreams =
    "\"-\" is standard input or output wherever one file is read or written.";
const std::string kSettingsPlace =
    "The settings file is $TAVRIN_PROFILE, else $XDG_CONFIG_HOME/tavrin/tavrin.ini\n"
    "(~/.config/tavrin/tavrin.ini); on Windows %APPDATA%\\Tavrin\\tavrin.ini. --profile INI\n"
    "names another.";
// Must stay below the two strings it joins: strings at namespace scope are initialized in the
// order of their definition within a file.
const std::string kFooter = kExitStatus + "\n\n" + kStandardStreams +
                            "\n\nRun 'tavrin COMMAND --help' for the options of a command.";

// Ties a parsed subcommand to the function that runs it. CLI11 owns the App, so the pointer is
// good only while Main's `app` lives.
struct Command {
    CLI::App* app;
    int (*run)(Context&, const Request&);
};

void AddFiles(CLI::App* command, Request& request, const char* what) {
    command->add_option("files", request.files, what)->required()->type_name("FILE");
}

// -o, -j and --max-pixels: the options of the commands that make files from files.
// A whole number from `low` to `high`, in the words of -j's check.
CLI::Validator NumberFrom(int low, int high) {
    return CLI::Validator(
        [low, high](std::string& text) {
            // An empty answer means accepted, any other is the error text. Testing for digits
            // first keeps std::stoi from throwing on "" or "abc", and refuses "-5" and "+5".
            if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
                return "'" + text + "' is not a number";
            }
            // The length is tested before std::stoi so that a long run of digits cannot overflow
            // int. It also caps `high` at 9999, and counts leading zeros: with 1 to 1024, "1024"
            // passes while "00008" is refused.
            bool within = text.size() <= 4 && std::stoi(text) >= low && std::stoi(text) <= high;
            return within ? std::string()
                          : text + " is not from " + std::to_string(low) + " to " +
                                std::to_string(high);
        },
        "");
}

// The defaults are the member initializers in Request, which stay when an option is absent. The
// help text repeats the one for -j by hand, so change both together; the pixel limit comes from
// kLimit.
void AddBatch(CLI::App* command, Request& request) {
    command
        ->add_option("-o,--output-dir", request.outputDir,
                     "write every output into DIR under its input's name")
        ->type_name("DIR");
    command->add_option("-j,--jobs", request.jobs, "convert N files at once, 1 to 64 (default 1)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
                    return "'" + text + "' is not a number";
                }
                // Two digits at most, again so that std::stoi cannot overflow: "64" passes, "65"
                // and "0" fail the range, and "064" fails the length.
                bool within = text.size() <= 2 && std::stoi(text) >= 1 && std::stoi(text) <= 64;
                return within ? std::string() : text + " is not from 1 to 64";
            },
            ""));
    command
        ->add_option("--max-pixels", request.maxPixels,
                     "refuse pictures of more than N pixels, 0 for no limit (default " + kLimit +
                         ", the limit of Pillow)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Digits only: an unsigned option would take "-5" as a huge number.
                bool digits = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
                if (!digits) return std::string("must be a whole number, 0 or more");
                // Nor may it wrap a number above 2^64 - 1 around.
                const std::string kMost = std::to_string(UINT64_MAX);
                // Leading zeros go first, so that the length tells the size of the number: "007"
                // becomes "7", and "000", which has no other digit, becomes "0", meaning no limit.
                std::size_t first = text.find_first_not_of('0');
                std::string value = first == text.npos ? "0" : text.substr(first);
                // Compares as text, since the number may not fit any integer type. Fewer digits is
                // always smaller, and at equal length text order is number order:
                // 18446744073709551615 passes, while 18446744073709551616 has the same 20 digits
                // but a greater last one and is refused.
                bool fits = value.size() < kMost.size() ||
                            (value.size() == kMost.size() && value <= kMost);
                return fits ? std::string() : "must be at most " + kMost;
            },
            ""));
}

void AddWrite(CLI::App* command, Request& request) {
    // The transform stores the spelling from the list, so "RLE" reaches the write settings as
    // "rle". With no --form the field keeps its initial value.
    command
        ->add_option("--form", request.write.form,
                     "BMP form: win, rle (4- and 8-bit pictures) or os2; without it the "
                     "settings file decides")
        ->type_name("FORM")
        ->transform(CLI::IsMember({"win", "rle", "os2"}, CLI::ignore_case));
    command
        ->add_option("--profile", request.write.profilePath,
                     "settings file that keeps the export form (default: see below)")
        ->type_name("INI");
    command->add_flag("--dialog", request.write.dialog, "choose the form in the export dialog");
    // Appends to the footer that `add` has set, so this must be called on a command after `add`
    // returns it.
    command->footer(command->get_footer() + "\n\n" + kSettingsPlace);
}

// CLI11's own answer to --help or --version, through the C stream like all other output, so
// that a failure to write it is found with its reason at the end.
int ExitPrinting(CLI::App& app, const CLI::Error& asked) {
    std::ostringstream text;
    // CLI11 writes the help or version text to the first stream and gives 0 for both requests; the
    // string stream only carries that text over to stdout.
    int code = app.exit(asked, text, std::cerr);
    std::fputs(text.str().c_str(), stdout);
    return code;
}

int Main(int argc, char** argv) {
#if defined(_WIN32)
    // Line ends as the program writes them, so that both builds print the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    RemoveTemporariesOnSignals();

    CLI::App app("tavrin " TAVRIN_VERSION_STRING
                 ": BMP files read, written and described through the BMP filter module.",
                 "tavrin");
    app.set_version_flag("--version", "tavrin " TAVRIN_VERSION_STRING);
    app.footer(kFooter);
    // Subcommands copy the footer, the formatter and the parsing switches from `app` when they are
    // created, so these settings have to come before the first add_subcommand.
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    // Exactly one command. Once it is found, a later word that is also a command's name, as in
    // "help import", is taken as an argument and not as a second command.
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // "/x" is a path on both builds, never an option
    app.fallthrough();                       // the program's options may follow the command too
    // An option given twice, such as --level 1 --level 9, is then a usage error instead of one
    // value silently winning.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    std::string modulePath;
    std::string dialogInput;
    bool verbose = false;
    app.add_option("--module", modulePath, "the filter module to load (default: the installed one)")
        ->type_name("PATH");
    app.add_option("--dialog-input", dialogInput,
                   "answer dialogs from SCRIPT: \"click ID\", ok, cancel, esc, close, "
                   "separated by \";\"")
        ->type_name("SCRIPT");
    app.add_flag("-v,--verbose", verbose,
                 "say what was written, show the module's status numbers in messages, and "
                 "give info's full report");

    // Shared by the options of every command. As only one command is parsed, several can bind the
    // same field, as export, convert and setup do with profilePath. It must outlive the parse,
    // which writes through references to it.
    Request request;
    std::vector<Command> commands;
    // Each command's help says only what holds for it: the exit status, and "-" where files are.
    auto add = [&](const char* name, const char* description, int (*run)(Context&, const Request&),
                   bool files = false) {
        CLI::App* command = app.add_subcommand(name, description);
        command->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        command->footer(files ? kExitStatus + "\n\n" + kStandardStreams : kExitStatus);
        command->group("Commands");
        // Only commands made through `add` enter this list. help is added directly and handled
        // apart, so it never needs a function or the module.
        commands.push_back({command, run});
        return command;
    };
    CLI::App* info = add("info",
                         "info FILE...: describe BMP files, a line each (-v in full, --json "
                         "for scripts)",
                         CmdInfo, true);
    AddFiles(info, request, "BMP files");
    info->add_flag("--json", request.json, "one JSON array of the reports");

    CLI::App* import =
        add("import", "import IN.bmp OUT.png | IN.bmp... -o DIR: BMP to PNG or netpbm (the output's name decides)", CmdImport, true);
    AddFiles(import, request, "IN.bmp OUT.png (or .ppm, .pgm, .pbm, .pam, .pnm, FORMAT:NAME), or BMP files with -o DIR");
    AddBatch(import, request);
    import->add_option("--level", request.pngLevel, "PNG effort, 1 fastest to 9 smallest (default 6)")
        ->type_name("N")
        ->check(NumberFrom(1, 9));
    import
        ->add_option("--threads", request.threads,
                     "threads that compress, 1 to 1024, shared by all files (default: one per core)")
        ->type_name("N")
        ->check(NumberFrom(1, 1024));

    // `export` is a C++ keyword and cannot name a variable.
    CLI::App* exporter =
        add("export", "export IN.png OUT.bmp | IN.png... -o DIR [--form F]: PNG or netpbm to BMP", CmdExport,
            true);
    AddFiles(exporter, request, "IN.png OUT.bmp (PNG, PBM, PGM, PPM or PAM in), or such files with -o DIR");
    AddBatch(exporter, request);
    AddWrite(exporter, request);

    CLI::App* convert =
        add("convert", "convert IN.bmp OUT.bmp | IN.bmp... -o DIR [--form F]: BMP to BMP",
            CmdConvert, true);
    AddFiles(convert, request, "IN.bmp OUT.bmp, or BMP files with -o DIR");
    AddBatch(convert, request);
    AddWrite(convert, request);

    CLI::App* setup =
        add("setup", "setup [--profile INI]: choose the export form kept in the settings file",
            CmdSetup);
    setup
        ->add_option("--profile", request.write.profilePath,
                     "the settings file (default: see below)")
        ->type_name("INI");
    // Replaces the footer from `add` whole, so the exit status is repeated here.
    setup->footer(kExitStatus + "\n\n" + kSettingsPlace);

    CLI::App* demo =
        add("demo", "demo [DIR]: write sample pictures in every form, read them back, check them",
            CmdDemo);
    // The folder travels in request.files, as the inputs do elsewhere. At most one is taken, and
    // an empty list stands for no folder given.
    demo->add_option("folder", request.files, "where the files go (default: a new temporary one)")
        ->type_name("DIR")
        ->expected(0, 1);
    add("version", "version: the module's interface version and identity", CmdVersion);
    add("about", "about: the module's about box", CmdAbout);
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "help [COMMAND]: this text, or a command's");
    help->group("Commands");
    help->add_option("command", helpTopic, "a command")->type_name("COMMAND");

    const std::string programHelp = app.help();  // once a command is parsed, help() is its own
    std::vector<std::string> args(argv + 1, argv + argc);
    WindowsHelpSwitch(&args);
    // The words point into the strings of `args`, so `args` must not change between here and the
    // end of the parse; WindowsHelpSwitch, which may edit it, has to run before.
    std::vector<char*> words{argv[0]};
    for (std::string& arg : args)
        words.push_back(arg.data());
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp& asked) {
        return ExitPrinting(app, asked);
    } catch (const CLI::CallForVersion& asked) {
        return ExitPrinting(app, asked);
    } catch (const CLI::ParseError& wrong) {
        // The help and version requests derive from ParseError too. Their handlers must stand
        // before this one, or --help would end as a usage error with status 2.
        UsageError error = DiagnoseUsage(app, args, wrong);
        std::string where = error.command.empty()
                                ? std::string("Run 'tavrin --help' for the commands.")
                                : "Run 'tavrin " + error.command + " --help' for its options.";
        std::fprintf(stderr, "tavrin: %s\n%s\n", error.message.c_str(), where.c_str());
        return kExitUsage;
    }
    // Answered before the module is loaded, so help works even where no module can be found.
    if (help->parsed()) {
        if (helpTopic.empty()) {
            std::fputs(programHelp.c_str(), stdout);
            return kExitOk;
        }
        for (const Command& command : commands) {
            if (command.app->get_name() == helpTopic) {
                // The argument is put before the command's own name, so the usage line reads
                // "tavrin import" and not just "import".
                std::fputs(command.app->help("tavrin").c_str(), stdout);
                return kExitOk;
            }
        }
        std::vector<std::string> names;
        for (const Command& command : commands)
            names.push_back(command.app->get_name());
        std::string closest = ClosestName(helpTopic, names);
        return Fail("unknown command '" + helpTopic + "'" +
                        (closest.empty() ? "" : "; did you mean '" + closest + "'?") +
                        "\nRun 'tavrin --help' for the commands.",
                    kExitUsage);
    }
    // Points into `commands`, which must not grow from here on.
    const Command* chosen = nullptr;
    for (const Command& command : commands) {
        if (command.app->parsed()) chosen = &command;
    }
    if (chosen == nullptr) return Fail("no command given", kExitUsage);
    // demo's word is a folder to write to, not a pattern for input files, so it stays as typed.
    if (chosen->run != CmdDemo) ExpandWildcards(&request.files);
    // An empty --profile value ends here as well. The flag records that the path is the program's
    // own choice, which lets setup create its folder; a folder the user names is not created.
    if (request.write.profilePath.empty()) {
        request.write.profilePath = DefaultSettingsPath();
        request.defaultSettings = true;
    }

    if (modulePath.empty()) modulePath = DefaultModulePath();
    std::string error;
    std::unique_ptr<Module> module = Module::Load(modulePath, &error);
    if (!module) return Fail(error);
    // The context refers to the module without owning it; `module` is declared outside the try
    // block and so outlives the command's run.
    Context context{*module, dialogInput, verbose};
    try {
        return chosen->run(context, request);
    } catch (const ResolveError& broken) {
        return Fail(broken.message);
    }
}

}  // namespace

}  // namespace tavrin::tools

int main(int argc, char** argv) {
    // No exception ends the program: each becomes a message and exit status 1.
    int status;
    // By the time a handler here runs, unwinding has destroyed Main's locals, the module included,
    // so the handlers use nothing but the exception.
    try {
        status = tavrin::tools::Main(argc, argv);
    } catch (const std::exception& failure) {
        status = tavrin::tools::Fail(tavrin::tools::ExceptionMessage(failure));
    } catch (...) {
        status = tavrin::tools::Fail("unexpected failure");
    }
    // Reached after success and failure alike. Output is buffered, so a full disk may show only at
    // this flush, when Main has already answered 0.
    return tavrin::tools::FinishStandardOutput(status);
}
