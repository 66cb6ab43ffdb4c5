// Private-profile (INI) files on POSIX, read and written by the rules of
// GetPrivateProfileStringA and WritePrivateProfileStringA.
//
// Reading: "[section]" lines open sections, "key=value" lines inside them are entries; section
// and key names match without regard to ASCII case, blanks around names and values are dropped,
// and a value in matching quotes loses them. Lines starting with ";" and other lines without "="
// are not entries. Writing changes one line, or inserts one or two, and keeps every other byte of
// the file; it goes through a temporary file and a rename, so the file is always whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tavrin::platform {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kTempNameAttempts = 100;

std::string_view TrimLeft(std::string_view text) {
    std::size_t start = text.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    std::size_t end = text.find_last_not_of(kBlanks);
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    }
    return true;
}

// One line of the file, without and with its line ending.
struct Line {
    std::string_view text;
    std::string_view ending;
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        std::size_t newline = content.find('\n');
        std::size_t length = newline == std::string_view::npos ? content.size() : newline;
        std::size_t textLength = length > 0 && content[length - 1] == '\r' ? length - 1 : length;
        std::size_t taken = newline == std::string_view::npos ? length : length + 1;
        lines.push_back(
            {content.substr(0, textLength), content.substr(textLength, taken - textLength)});
        content.remove_prefix(taken);
    }
    return lines;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // entry value, trimmed
};

ParsedLine ParseLine(std::string_view text) {
    ParsedLine parsed;
    // A byte-order mark in front of the first line is not part of it.
    if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
    text = TrimLeft(text);
    if (text.empty() || text[0] == ';') return parsed;
    if (text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return parsed;
        parsed.kind = LineKind::Section;
        parsed.name = Trim(text.substr(1, close - 1));
        return parsed;
    }
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.name = Trim(text.substr(0, equals));
    if (parsed.name.empty()) return parsed;
    parsed.kind = LineKind::Entry;
    parsed.value = Trim(text.substr(equals + 1));
    return parsed;
}

// Where the key stands in the file: its line, or where a new line for it goes.
struct KeyPlace {
    std::ptrdiff_t entryLine = -1;      // the key's first line in a matching section
    std::ptrdiff_t lastInSection = -1;  // last non-blank line of the first matching section
    ParsedLine entry;
};

KeyPlace FindKey(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    KeyPlace place;
    bool inSection = false;
    bool inFirstSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine parsed = ParseLine(lines[i].text);
        if (parsed.kind == LineKind::Section) {
            inSection = SameName(parsed.name, section);
            inFirstSection = inSection && place.lastInSection < 0;
            if (inFirstSection) place.lastInSection = static_cast<std::ptrdiff_t>(i);
            continue;
        }
        if (inFirstSection && !Trim(lines[i].text).empty()) {
            place.lastInSection = static_cast<std::ptrdiff_t>(i);
        }
        if (inSection && parsed.kind == LineKind::Entry && SameName(parsed.name, key)) {
            place.entryLine = static_cast<std::ptrdiff_t>(i);
            place.entry = parsed;
            return place;
        }
    }
    return place;
}

// The whole file; false when it exists but cannot be read. A missing file reads as empty.
bool ReadWholeFile(const char* path, std::string* content, bool* exists) {
    content->clear();
    *exists = false;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return errno == ENOENT;
    *exists = true;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content->append(chunk, got);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Replaces the file at `path` by `content`: a temporary file beside it is written and synced,
// then renamed over it, so a crash leaves either the old file or the new one.
bool ReplaceFile(const char* path, std::string_view content) {
    // Write through a symbolic link to the file it names rather than replacing the link.
    std::string target = path;
    if (char* resolved = ::realpath(path, nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat original;
    bool hadFile = ::stat(target.c_str(), &original) == 0;
    if (hadFile && !S_ISREG(original.st_mode)) return false;

    static unsigned counter = 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content) && (!hadFile || ::fchmod(fd, original.st_mode & 07777) == 0) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    std::size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

uint32_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                          uint32_t size, const char* path) {
    if (buffer == nullptr || size == 0) return 0;
    std::string content;
    bool exists = false;
    std::string_view value;
    bool found = false;
    if (section != nullptr && key != nullptr && path != nullptr &&
        ReadWholeFile(path, &content, &exists)) {
        KeyPlace place = FindKey(SplitLines(content), section, key);
        if (place.entryLine >= 0) {
            found = true;
            value = place.entry.value;
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
        }
    }
    if (!found) {
        // As GetPrivateProfileString does, the default loses its trailing blanks.
        value = fallback != nullptr ? fallback : "";
        std::size_t end = value.find_last_not_of(kBlanks);
        value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
    }
    std::size_t count = value.size() < size - 1 ? value.size() : size - 1;
    if (count > 0) std::memcpy(buffer, value.data(), count);  // an empty view may have no data
    buffer[count] = '\0';
    return static_cast<uint32_t>(count);
}

// Deleting a key or a section (a null value or key) is not needed by the module and answers 0.
int WriteProfileString(const char* section, const char* key, const char* value, const char* path) {
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
        *path == '\0') {
        return 0;
    }
    std::string content;
    bool exists = false;
    if (!ReadWholeFile(path, &content, &exists)) return 0;
    std::vector<Line> lines = SplitLines(content);
    std::string_view eol = "\r\n";
    for (const Line& line : lines) {
        if (!line.ending.empty()) {
            eol = line.ending;
            break;
        }
    }

    KeyPlace place = FindKey(lines, section, key);
    std::string out;
    out.reserve(content.size() + std::strlen(section) + std::strlen(key) + std::strlen(value) + 8);
    auto appendLine = [&](std::string_view text, std::string_view ending) {
        out.append(text);
        out.append(ending);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto index = static_cast<std::ptrdiff_t>(i);
        if (index == place.entryLine) {
            // The key keeps the spelling the file gave it; the line is rewritten whole.
            std::string_view bom = i == 0 && lines[i].text.substr(0, 3) == kByteOrderMark
                                       ? kByteOrderMark
                                       : std::string_view();
            appendLine(std::string(bom) + std::string(place.entry.name) + "=" + value,
                       lines[i].ending);
            continue;
        }
        if (place.entryLine < 0 && index == place.lastInSection) {
            appendLine(lines[i].text, lines[i].ending.empty() ? eol : lines[i].ending);
            appendLine(std::string(key) + "=" + value, eol);
            continue;
        }
        appendLine(lines[i].text, lines[i].ending);
    }
    if (place.lastInSection < 0) {
        if (!lines.empty()) {
            if (lines.back().ending.empty()) out.append(eol);
            if (!Trim(lines.back().text).empty()) out.append(eol);
        }
        appendLine(std::string("[") + section + "]", eol);
        appendLine(std::string(key) + "=" + value, eol);
    }
    return ReplaceFile(path, out) ? 1 : 0;
}

}  // namespace tavrin::platform
