// The settings file's default place, and its folder made on the first save.
#include "tools/files/settings_place.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#endif

namespace tavrin::tools {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Makes one folder; one that is there already must be a folder (a link to one counts, as it
// does for mkdir -p: ~/.config is often one).
bool MakeFolder(const std::string& folder, std::string* error) {
#if defined(_WIN32)
    int made = _mkdir(folder.c_str());
#else
    int made = ::mkdir(folder.c_str(), 0700);
#endif
    if (made == 0) return true;
    int why = errno;
    struct stat status;
    if (why == EEXIST || why == EISDIR || why == EACCES) {
        if (::stat(folder.c_str(), &status) == 0) {
            if ((status.st_mode & S_IFMT) == S_IFDIR) return true;
            *error = folder + ": not a folder";
            return false;
        }
    }
    *error = folder + ": " + std::strerror(why);
    return false;
}

}  // namespace

std::string DefaultSettingsPath() {
    std::string chosen = Variable("TAVRIN_PROFILE");
    if (!chosen.empty()) return chosen;
#if defined(_WIN32)
    std::string appData = Variable("APPDATA");
    return appData.empty() ? std::string() : appData + "\\Tavrin\\tavrin.ini";
#else
    std::string config = Variable("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = Variable("HOME");
        if (home.empty()) return std::string();
        config = home + "/.config";
    }
    return config + "/tavrin/tavrin.ini";
#endif
}

bool MakeSettingsFolder(const std::string& file, std::string* error) {
    std::size_t end = file.size();
    while (end > 0 && !IsSeparator(file[end - 1]))
        --end;
    // Each level from the top down; a drive ("C:") or the root is there already.
    for (std::size_t at = 1; at < end; ++at) {
        if (!IsSeparator(file[at]) || IsSeparator(file[at - 1]) || file[at - 1] == ':') continue;
        if (!MakeFolder(file.substr(0, at), error)) return false;
    }
    return true;
}

}  // namespace tavrin::tools
