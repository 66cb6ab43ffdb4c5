// Usage errors in the user's words, and the Windows habits of the command line (wildcards, "/?").
#ifndef TAVRIN_TOOLS_CLI_USAGE_H
#define TAVRIN_TOOLS_CLI_USAGE_H

#include <string>
#include <vector>

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace tavrin::tools {

// What is wrong with a command line that the parser refused, and the command whose help to point
// at ("" for the program's).
struct UsageError {
    std::string message;
    std::string command;
};

// Looks at the words themselves first (an unknown or misspelt command or option, a command's
// option before the command), then puts the parser's own complaint in words.
UsageError DiagnoseUsage(const CLI::App& program, const std::vector<std::string>& args,
                         const CLI::Error& refused);

// The candidate closest to `typed` when it is near enough to be a slip of the keys, else "".
std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates);

// Windows leaves wildcards to each program: every FILE argument with "*" or "?" becomes the names
// it matches in its folder, sorted; a pattern that matches nothing stays as given, so that the
// error names it. Elsewhere the shell has done it and nothing changes.
void ExpandWildcards(std::vector<std::string>* files);

// "/?" is Windows' way of asking for help: it becomes "--help" on the Windows build.
void WindowsHelpSwitch(std::vector<std::string>* args);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_CLI_USAGE_H
