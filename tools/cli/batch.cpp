// Several files in one run: output names, parallel passes, the progress line and the messages
// that share the terminal with it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/cli/commands.h"
#include "tools/cli/shown_names.h"
#include "tools/files/file_identity.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace tavrin::tools {
namespace {

std::mutex g_console;
bool g_progressShown = false;  // a progress line stands on stderr, without its line end

// Clears the progress line so that a message starts at the left edge; with g_console held.
void ClearProgress() {
    if (!g_progressShown) return;
    std::fputs("\r\033[K", stderr);
    g_progressShown = false;
}

void Progress(std::size_t done, std::size_t total, const std::string& current) {
    std::lock_guard<std::mutex> lock(g_console);
    ClearProgress();
    std::fprintf(stderr, "[%zu/%zu] %s", done, total, current.c_str());
    std::fflush(stderr);
    g_progressShown = true;
}

// The name of `path` without its folder and extension.
std::string Stem(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int Fail(const std::string& message, int exitCode) {
    std::lock_guard<std::mutex> lock(g_console);
    ClearProgress();
    std::fprintf(stderr, "tavrin: %s\n", message.c_str());
    return exitCode;
}

int FailFile(const std::string& path, const std::string& reason, int exitCode) {
    return Fail(ShownName(path, stderr) + ": " + reason, exitCode);
}

std::string ExceptionMessage(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
        dynamic_cast<const std::length_error*>(&failure) != nullptr) {
        return "out of memory";
    }
    return failure.what();
}

void Warn(const std::string& path, const std::string& text) {
    Fail(ShownName(path, stderr) + ": warning: " + text);
}

namespace {
int g_stdoutError = 0;  // the reason the first write to standard output failed, with g_console
}  // namespace

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_console);
    ClearProgress();
    std::fprintf(stdout, "%s\n", line.c_str());
    if (std::fflush(stdout) != 0 && g_stdoutError == 0) g_stdoutError = errno;
}

int FinishStandardOutput(int status) {
    // As coreutils' close_stdout: output that did not all arrive fails the run, with the reason.
    std::lock_guard<std::mutex> lock(g_console);
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = flushed ? g_stdoutError : errno;
    if (flushed && !std::ferror(stdout)) return status;
    if (reason == 0) reason = g_stdoutError;
    ClearProgress();
    std::fprintf(stderr, "tavrin: standard output: %s\n",
                 reason != 0 ? std::strerror(reason) : "write error");
    return status == kExitOk ? kExitFailure : status;
}

void Tell(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_console);
    ClearProgress();
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Shown(const std::string& path) {
    return path == "-" ? std::string("standard output") : path;
}

std::string LimitMessage(uint64_t width, uint64_t height, uint64_t maxPixels) {
    if (maxPixels == 0 || width * height <= maxPixels) return std::string();
    return std::to_string(width) + " x " + std::to_string(height) + " is more than the limit of " +
           std::to_string(maxPixels) + " pixels (see --max-pixels)";
}

namespace {

bool Takes(const OutputRule& rule, PictureFormat format) {
    for (PictureFormat taken : rule.formats) {
        if (taken == format) return true;
    }
    return false;
}

// Nothing is written twice, and no input is replaced by another input's output while it may
// still be read; one input for its own output is an in-place conversion, which is allowed.
int CheckCollisions(const std::vector<std::pair<std::string, OutputTarget>>& work) {
    std::vector<std::string> inKeys;
    std::map<std::string, std::size_t> outputOf;  // output key -> the first input that makes it
    for (std::size_t i = 0; i < work.size(); ++i) {
        inKeys.push_back(FileKey(work[i].first));
        auto [at, added] = outputOf.emplace(FileKey(work[i].second.path), i);
        if (!added) {
            return Fail(work[at->second].first + " and " + work[i].first +
                            " would both be written to " + work[i].second.path +
                            "; nothing written",
                        kExitUsage);
        }
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        auto it = outputOf.find(inKeys[i]);
        if (it != outputOf.end() && it->second != i) {
            return Fail(work[i].first + " is also the output of " + work[it->second].first +
                            "; nothing written",
                        kExitUsage);
        }
    }
    return kExitOk;
}

}  // namespace

int RunFiles(Context& context, const Request& request, const OutputRule& rule, FileJob job) {
    auto refuse = [&](const std::string& name, bool known) {
        return FailFile(name,
                        known ? std::string(rule.refusal)
                              : "not a name of a format tavrin writes: " + OutputNames() +
                                    ", or a FORMAT: prefix as in ppm:- or png:out.data",
                        kExitUsage);
    };
    std::vector<std::pair<std::string, OutputTarget>> work;
    if (request.outputDir.empty()) {
        if (request.files.size() != 2) {
            return Fail("give one input and one output, or several inputs and -o DIR", kExitUsage);
        }
        OutputTarget target;
        if (!OutputTargetOf(request.files[1], rule.byDefault, &target)) {
            return refuse(request.files[1], false);
        }
        if (!Takes(rule, target.format)) return refuse(request.files[1], true);
        work.emplace_back(request.files[0], target);
    } else {
        OutputTarget target;
        target.format = rule.byDefault;
        std::string folder = request.outputDir;
        if (FolderFormatOf(request.outputDir, &target.format, &folder) &&
            !Takes(rule, target.format)) {
            return refuse(request.outputDir, true);
        }
        if (folder.back() != '/' && folder.back() != '\\') folder += '/';
        for (const std::string& in : request.files) {
            if (in == "-") return Fail("standard input has no name to keep under -o", kExitUsage);
            target.path = folder + Stem(in) + ExtensionOf(target.format);
            work.emplace_back(in, target);
        }
        int collision = CheckCollisions(work);
        if (collision != kExitOk) return collision;
        // As mkdir would: the folder itself, not its parents.
        std::error_code made;
        std::filesystem::create_directory(folder, made);
        if (made) return FailFile(request.outputDir, made.message());
    }

    // Passes may run side by side: the module keeps no data of a conversion outside its record
    // and the state that the pass's set-up allocates, makes no threads, takes no locks and shares
    // only its instance handle, which it never changes after loading. Each job here has its own
    // record, stream, option list and buffers. A dialog is modal, so --dialog runs one at a time.
    const bool terminal = isatty(2) != 0;
    unsigned threads = request.write.dialog ? 1 : std::max(1u, request.jobs);
    threads = std::min<unsigned>(threads, static_cast<unsigned>(work.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<int> worst{kExitOk};
    auto run = [&] {
        for (std::size_t i = next++; i < work.size(); i = next++) {
            if (terminal) Progress(done.load(), work.size(), work[i].first);
            // An exception on a worker thread would end the program: it fails this file alone.
            int status;
            try {
                status = job(context, request, work[i].first, work[i].second);
            } catch (const std::exception& failure) {
                status = FailFile(work[i].first, ExceptionMessage(failure));
            } catch (...) {
                status = FailFile(work[i].first, "unexpected failure");
            }
            int seen = worst.load();
            while (status > seen && !worst.compare_exchange_weak(seen, status)) {
            }
            ++done;
        }
    };
    if (threads <= 1) {
        run();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(run);
        for (std::thread& thread : pool)
            thread.join();
    }
    if (terminal) {
        std::lock_guard<std::mutex> lock(g_console);
        ClearProgress();
    }
    return worst.load();
}

}  // namespace tavrin::tools
