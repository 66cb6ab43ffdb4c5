// Where the settings file lives when no --profile names one, and the making of its folder.
#ifndef TAVRIN_TOOLS_FILES_SETTINGS_PLACE_H
#define TAVRIN_TOOLS_FILES_SETTINGS_PLACE_H

#include <string>

namespace tavrin::tools {

// $TAVRIN_PROFILE; else $XDG_CONFIG_HOME/tavrin/tavrin.ini, the folder being ~/.config when the
// variable is unset or not an absolute path (as the XDG base directories say); on Windows
// %APPDATA%\Tavrin\tavrin.ini. "" when none of them can be told.
std::string DefaultSettingsPath();

// Makes the folders that `file` is to be written in, as "mkdir -p" would, each new one for its
// owner alone (0700); an existing one must be a folder. False with the reason.
bool MakeSettingsFolder(const std::string& file, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FILES_SETTINGS_PLACE_H
