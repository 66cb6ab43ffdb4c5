// The host program's commands and what they share.
#ifndef TAVRIN_TOOLS_CLI_COMMANDS_H
#define TAVRIN_TOOLS_CLI_COMMANDS_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/formats/picture_formats.h"
#include "tools/module/context.h"

namespace tavrin::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // failed, cancelled or nothing written
constexpr int kExitUsage = 2;

// Pillow refuses a picture above twice its 89,478,485-pixel warning; so does tavrin by default.
constexpr uint64_t kDefaultMaxPixels = 178956970;

// The command line of one command, as main parsed it.
struct Request {
    std::vector<std::string> files;
    std::string outputDir;  // -o: outputs go there under the inputs' names
    unsigned jobs = 1;
    int pngLevel = 6;      // import: the PNG writer's effort, 1 to 9
    unsigned threads = 0;  // import: the PNG writer's threads; 0: one per processor
    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
    WriteSettings write;
    bool defaultSettings = false;  // no --profile: the default place, whose folder setup makes
    bool json = false;
};

// Each command prints its own messages and answers the exit status.
int CmdVersion(Context& context, const Request& request);
int CmdAbout(Context& context, const Request& request);
int CmdSetup(Context& context, const Request& request);
int CmdInfo(Context& context, const Request& request);
int CmdImport(Context& context, const Request& request);
int CmdExport(Context& context, const Request& request);
int CmdConvert(Context& context, const Request& request);
int CmdDemo(Context& context, const Request& request);

// Prints the verdict's warnings on the file.
class BmpHeaderView;
void WarnRead(const std::string& path, const BmpHeaderView& view);

// A BMP file as import and convert read it: through the program's header view.
class FileStream;
class ReadPass;
struct BmpSource {
    std::unique_ptr<FileStream> file;
    std::unique_ptr<BmpHeaderView> view;
};
// Opens `inPath`, puts the view over it and sets up `pass` on the view, warning of what the read
// drops; refuses a picture above the pixel limit. kExitOk, or the exit status after the message.
int OpenBmpSource(const Context& context, const Request& request, const std::string& inPath,
                  BmpSource* source, ReadPass* pass);

// Prints "tavrin: <message>" on stderr and answers `exitCode`.
int Fail(const std::string& message, int exitCode = kExitFailure);
// "tavrin: FILE: reason", the form of every message about a file.
int FailFile(const std::string& path, const std::string& reason, int exitCode = kExitFailure);
// What an exception of the program's own code means, in words: "out of memory" for a failed or
// impossible allocation, else its own text.
std::string ExceptionMessage(const std::exception& failure);
// A warning about a step that loses something; the command still succeeds.
void Warn(const std::string& path, const std::string& text);
// One line on standard output, whole even when files run in parallel.
void Say(const std::string& line);
// One line for --verbose on standard error, which leaves standard output to pictures and reports.
void Tell(const std::string& line);
// A file's name in a message: "standard output" for "-".
std::string Shown(const std::string& path);
// Flushes standard output at the end of a run: when any of it could not be written, says why
// and answers 1 for a status of 0.
int FinishStandardOutput(int status);

// "W x H is more than the limit of N pixels (see --max-pixels)", or "" within the limit.
std::string LimitMessage(uint64_t width, uint64_t height, uint64_t maxPixels);

// The outputs a command writes: the format of "-" and of -o DIR without a prefix, the formats it
// takes, and what the usage error says of the others ("export writes BMP files (.bmp)").
struct OutputRule {
    PictureFormat byDefault;
    std::vector<PictureFormat> formats;
    const char* refusal;
};

// Runs `job` for each input and its output: "IN OUT" alone, or every input into
// request.outputDir (which may carry a FORMAT: prefix) under its own name with the format's
// extension; request.jobs at once. Before any work, an output name of no format the rule takes
// is a usage error, and so, under -o, are two inputs for one output and an input that another
// input's output would replace. A progress line goes to stderr when it is a terminal. Answers
// the worst exit status.
using FileJob = int (*)(Context&, const Request&, const std::string& in, const OutputTarget& out);
int RunFiles(Context& context, const Request& request, const OutputRule& rule, FileJob job);

// import's work for one file, which convert does too for an output that is not a BMP.
int ImportFile(Context& context, const Request& request, const std::string& inPath,
               const OutputTarget& out);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_CLI_COMMANDS_H
