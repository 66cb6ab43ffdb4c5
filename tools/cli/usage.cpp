// Usage errors in the user's words, and the Windows habits of the command line.
#include "tools/cli/usage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tavrin::tools {
namespace {

// Edits that turn one word into the other: insertions, deletions, changes and swaps of two
// neighbours, the slips of typing ("inof" is one swap from "info").
std::size_t EditDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    // d[i][j] is the distance between the first i letters of a and the first j of b. Against an
    // empty word that is the length of the other, which fills the first column and row.
    for (std::size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap costs one step from the state before both letters. For "inof" and "info" the
            // last cell takes d[2][2] + 1 = 1, where two changes would have cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// Without a filter get_subcommands returns only the commands already parsed; the filter that
// accepts everything makes it return those that are defined, which is what is needed after a
// failed parse.
std::vector<const CLI::App*> CommandsOf(const CLI::App& program) {
    return program.get_subcommands([](const CLI::App*) { return true; });
}

const CLI::App* FindCommand(const CLI::App& program, const std::string& name) {
    for (const CLI::App* command : CommandsOf(program)) {
        if (command->get_name() == name) return command;
    }
    return nullptr;
}

// The option that `word` names ("--form", "--form=os2", "-j", "-j3"), or nullptr.
const CLI::Option* FindOption(const CLI::App& app, const std::string& word) {
    std::string name = word.substr(0, word.find('='));
    // A short option may have its value attached, so only the dash and the letter are looked up.
    // The cut at '=' has already been made, so "--form=os2" arrives here as "--form" and stays
    // whole.
    if (name.size() > 2 && name[1] != '-') name = name.substr(0, 2);  // "-j3"
    for (const CLI::Option* option : app.get_options()) {
        if (option->nonpositional() && option->check_name(name)) return option;
    }
    return nullptr;
}

// A lone "-" is an ordinary word. "--" passes as an option word, so the two main loops of
// CheckWords compare with it before they ask here.
bool IsOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// Whether the option's value is the next word: it takes one and the word does not hold it.
bool ValueFollows(const CLI::Option& option, const std::string& word) {
    if (option.get_type_size_max() == 0) return false;  // a flag
    if (word.find('=') != std::string::npos) return false;
    // A long option without '=' leaves its value to the next word, and so does a bare "-j"; "-j3"
    // is longer than two characters and already holds it.
    return word.rfind("--", 0) == 0 || word.size() == 2;
}

// Long names only, with the dashes put back because get_lnames returns them bare. They have to
// look like the typed word for ClosestName to compare the two.
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        if (!option->nonpositional()) continue;
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
    }
    return names;
}

// The result is meant to be appended to a finished message: it brings its own "; " and is empty
// when no candidate is near.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& candidates) {
    std::string closest = ClosestName(typed, candidates);
    return closest.empty() ? std::string() : "; did you mean '" + closest + "'?";
}

// Looks at the words: the command, and each option beside the command it belongs to.
UsageError CheckWords(const CLI::App& program, const std::vector<std::string>& args) {
    std::vector<std::string> commandNames;
    for (const CLI::App* command : CommandsOf(program))
        commandNames.push_back(command->get_name());
    const CLI::App* command = nullptr;
    std::size_t i = 0;
    // The increment still runs after the command is found, so i ends on the word behind it, where
    // the help check and the second loop go on.
    for (; i < args.size() && command == nullptr; ++i) {
        const std::string& word = args[i];
        if (word == "--") return {};
        if (IsOptionWord(word)) {
            if (const CLI::Option* option = FindOption(program, word)) {
                // Skips the value; otherwise it would be taken for the command name and reported
                // as unknown.
                if (ValueFollows(*option, word)) ++i;
                continue;
            }
            // A command's option before the command.
            std::string name = word.substr(0, word.find('='));
            for (const CLI::App* owner : CommandsOf(program)) {
                if (FindOption(*owner, word) == nullptr || owner->get_name() == "help") continue;
                // The command given later, else the first that takes the option.
                const CLI::App* later = nullptr;
                // A later word counts only if it names a command that takes this option, so the
                // option's own value or a file name is normally passed over. The advice then fits
                // the command the user meant rather than the first owner in the list.
                for (std::size_t j = i + 1; j < args.size() && later == nullptr; ++j) {
                    const CLI::App* named = FindCommand(program, args[j]);
                    if (named != nullptr && FindOption(*named, word) != nullptr) later = named;
                }
                const std::string shown = (later != nullptr ? later : owner)->get_name();
                return {"'" + name + "' is an option of the command: put it after '" + shown +
                            "', as in 'tavrin " + shown + " " + name + " ...'",
                        shown};
            }
            std::vector<std::string> names = OptionNames(program);
            return {"unknown option '" + name + "'" + DidYouMean(name, names), ""};
        }
        command = FindCommand(program, word);
        if (command == nullptr) {
            return {"unknown command '" + word + "'" + DidYouMean(word, commandNames), ""};
        }
    }
    if (command == nullptr) return {};
    if (command->get_name() == "help") {
        // The word after help may itself be a command name and gets the same spelling check; words
        // after that one are not looked at.
        if (i < args.size() && !IsOptionWord(args[i]) && FindCommand(program, args[i]) == nullptr) {
            return {"unknown command '" + args[i] + "'" + DidYouMean(args[i], commandNames), ""};
        }
        return {};
    }
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (!IsOptionWord(word)) continue;
        const CLI::Option* option = FindOption(*command, word);
        // The command's own options come first, then the program's, which are accepted behind the
        // command too. The order matters when both have the name but only one takes a value.
        if (option == nullptr) option = FindOption(program, word);
        if (option != nullptr) {
            if (ValueFollows(*option, word)) ++i;
            continue;
        }
        std::string name = word.substr(0, word.find('='));
        const std::string& which = command->get_name();
        // Tried before any spelling advice: an option that is spelt correctly but belongs
        // elsewhere should be explained, not matched to a similar name.
        for (const CLI::App* other : CommandsOf(program)) {
            if (other != command && other->get_name() != "help" &&
                FindOption(*other, word) != nullptr) {
                return {which + ": '" + name + "' is an option of " + other->get_name() +
                            ", not of " + which,
                        which};
            }
        }
        std::vector<std::string> names = OptionNames(*command);
        for (const std::string& programName : OptionNames(program))
            names.push_back(programName);
        return {which + ": unknown option '" + name + "'" + DidYouMean(name, names), which};
    }
    return {};
}

// The command that the words name, or nullptr.
const CLI::App* CommandIn(const CLI::App& program, const std::vector<std::string>& args) {
    // Repeats the first scan of CheckWords without judging: unknown options are stepped over, and
    // the first ordinary word decides, even if it names no command.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (IsOptionWord(args[i])) {
            const CLI::Option* option = FindOption(program, args[i]);
            if (option != nullptr && ValueFollows(*option, args[i])) ++i;
            continue;
        }
        return FindCommand(program, args[i]);
    }
    return nullptr;
}

// The spelling the user gave an option: "-j" rather than "--jobs".
std::string TypedName(const CLI::Option& option, const std::vector<std::string>& args) {
    // The first word that names the option wins, cut the same way as in FindOption: "-j3" gives
    // "-j". If no word names it, as with a missing option or a positional one, the option's own
    // name is used.
    for (const std::string& word : args) {
        std::string name = word.substr(0, word.find('='));
        if (IsOptionWord(word) && name.size() > 2 && name[1] != '-') name = name.substr(0, 2);
        if (IsOptionWord(name) && option.check_name(name)) return name;
    }
    return option.get_name();
}

}  // namespace

std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        // A beginning that only one name has is that name.
        if (typed.size() >= 3 && candidate.rfind(typed, 0) == 0) {
            std::size_t starting = 0;
            for (const std::string& other : candidates)
                starting += other.rfind(typed, 0) == 0 ? 1 : 0;
            if (starting == 1) return candidate;
        }
        std::size_t distance = EditDistance(typed, candidate);
        // The strict comparison keeps the earlier candidate on a tie, so the order of the list
        // decides.
        if (best.empty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // Near enough: two slips at most, and fewer than half of the word's letters.
    const std::size_t letters = typed.size() - std::min<std::size_t>(typed.rfind('-') + 1, 2);
    if (best.empty() || bestDistance == 0 || bestDistance > 2 || 2 * bestDistance >= letters) {
        return std::string();
    }
    return best;
}

UsageError DiagnoseUsage(const CLI::App& program, const std::vector<std::string>& args,
                         const CLI::Error& refused) {
    UsageError words = CheckWords(program, args);
    if (!words.message.empty()) return words;
    const CLI::App* command = CommandIn(program, args);
    const std::string name = command != nullptr ? command->get_name() : "";
    // The parser's own text is the fallback: the returns below that cannot make sense of it hand
    // it back unchanged.
    UsageError error{refused.what(), name};
    const std::string text = refused.what();
    // A missing command and a missing option raise the same error type, so the text has to tell
    // them apart. Leaving out the first letter matches it in either case.
    if (command == nullptr && dynamic_cast<const CLI::RequiredError*>(&refused) != nullptr &&
        text.find("ubcommand") != std::string::npos) {
        error.message = "no command given";
        return error;
    }
    if (command != nullptr && dynamic_cast<const CLI::ExtrasError*>(&refused) != nullptr) {
        // The command's synopsis opens its description: "version: the module's ...".
        const std::string& description = command->get_description();
        error.message = name + " takes no more arguments: tavrin " +
                        description.substr(0, description.find(": "));
        return error;
    }
    // The parser names the option first: "--jobs: Value abc not in range 1 to 64", or "files is
    // required".
    std::size_t colon = text.find(": ");
    const bool required = dynamic_cast<const CLI::RequiredError*>(&refused) != nullptr;
    // Both cuts give the name as get_name spells it, which the search below compares exactly:
    // "--jobs: Value abc ..." gives "--jobs", and "files is required" gives "files".
    const std::string optionName =
        required ? text.substr(0, text.find(" is required")) : text.substr(0, colon);
    if (!required && colon == std::string::npos) return error;
    const CLI::Option* option = nullptr;
    // The command is searched before the program, and the test for nullptr keeps the first hit, so
    // a command's option wins over a program option of the same name.
    for (const CLI::App* app : {command, &program}) {
        if (app == nullptr) continue;
        for (const CLI::Option* candidate : app->get_options()) {
            if (option == nullptr && candidate->get_name() == optionName) option = candidate;
        }
    }
    if (option == nullptr) return error;
    // "FORM:{win,rle,os2}" is FORM with its choices.
    std::string type = option->get_type_name();
    std::string choices;
    if (std::size_t set = type.find(":{"); set != std::string::npos) {
        // In "FORM:{win,rle,os2}" the mark is at 4 and the brace at 17, so 11 characters are taken
        // from position 6. The type is shortened only afterwards, as the choices are cut from it.
        choices = type.substr(set + 2, type.find('}', set) - set - 2);
        type = type.substr(0, set);
        for (std::size_t comma = choices.find(','); comma != std::string::npos;
             comma = choices.find(',', comma + 2)) {
            choices.replace(comma, 1, ", ");
        }
    }
    const std::string typed = TypedName(*option, args);
    const std::string owner = name.empty() ? std::string() : name + ": ";
    // A positional has no typed spelling to quote, so it is described by its type. A complaint
    // other than a missing one is taken to mean too many values.
    if (!option->nonpositional()) {
        error.message =
            required ? owner + "no " + type + " given" : owner + "one " + type + " at most";
        return error;
    }
    // A "required" text may have no colon; npos + 2 then wraps to 1 and the cut is meaningless,
    // but the branch for required comes first and does not use it.
    std::string said = text.substr(colon + 2);
    if (required) {
        error.message = owner + typed + " " + type + " is required";
    } else if (said.find("missing") != std::string::npos) {
        error.message = typed + " needs a value: " + (choices.empty() ? type : choices);
    } else if (said.find("At Most") != std::string::npos) {
        error.message = typed + " is given more than once";
    } else if (std::size_t notIn = said.find(" not in {"); notIn != std::string::npos) {
        // With "abc not in {win,rle,os2}" the part before the mark is the user's value, giving
        // "'abc' is not one of win, rle, os2".
        error.message = typed + ": '" + said.substr(0, notIn) + "' is not one of " + choices;
    } else {
        error.message = typed + ": " + said;
    }
    return error;
}

void ExpandWildcards(std::vector<std::string>* files) {
#if defined(_WIN32)
    std::vector<std::string> expanded;
    for (const std::string& pattern : *files) {
        // The colon counts as a separator so that "C:*.bmp" keeps "C:" as its folder.
        std::size_t slash = pattern.find_last_of("/\\:");
        std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
        // Only the name may hold wildcards, as in cmd.exe's own commands.
        if (pattern.find_first_of("*?", folder.size()) == std::string::npos) {
            expanded.push_back(pattern);
            continue;
        }
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(pattern.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                // "*" matches "." and ".." and the folders too; only files are pictures.
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
                // The search returns bare names; without the folder in front they would be looked
                // up in the current one.
                names.push_back(folder + name);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        if (names.empty()) {
            expanded.push_back(pattern);
            continue;
        }
        // Sorted within one pattern, ignoring case; the patterns keep their order, and a file that
        // two of them match is listed twice.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return lstrcmpiA(a.c_str(), b.c_str()) < 0;
        });
        expanded.insert(expanded.end(), names.begin(), names.end());
    }
    files->swap(expanded);
#else
    (void)files;
#endif
}

void WindowsHelpSwitch(std::vector<std::string>* args) {
#if defined(_WIN32)
    for (std::string& arg : *args) {
        // Only the whole word is replaced; a path such as "scans/?" stays a wildcard.
        if (arg == "/?") arg = "--help";
    }
#else
    (void)args;
#endif
}

}  // namespace tavrin::tools
