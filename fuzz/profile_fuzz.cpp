// Fuzzes the settings-file reader and writer of the portable layer against a plain in-memory
// reading of the same rules: the file is written into a folder of the target's own, looked up,
// changed and looked up again, and each answer and the changed file's bytes must be the
// reference's. A file without write bits must refuse the change and keep its bytes; no temporary
// file may be left behind.
//
// From the input's end: the option byte (bit 0 no file, bit 1 no write bits, bit 2 through a
// symbolic link, bits 3-7 the read buffer's size less one), then the value, the key and the
// section, each ended by a NUL that precedes it; what is left is the file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/uncovered.h"
#include "platform/platform.h"

namespace {

using tavrin::fuzz::Check;
namespace platform = tavrin::platform;

// Files longer than this may hold lines that the layer skips as too long; the reference would
// read them.
constexpr std::size_t kMaxFileBytes = 60000;
// Longest section, key or value taken from the input; TakeField stops there even when no NUL has
// been met.
constexpr std::size_t kMaxNameBytes = 64;

// ----- the reference: the rules over the whole file in memory ---------------------------------

namespace reference {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the argument, so it lives only as long as that text. Only spaces and
// tabs are blanks here; text made of nothing else gives an empty view.
TAVRIN_UNCOVERED std::string_view Trim(std::string_view text) {
    std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(kBlanks);
    return text.substr(start, end - start + 1);
}

TAVRIN_UNCOVERED bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (platform::UpperChar(a[i]) != platform::UpperChar(b[i])) return false;
    }
    return true;
}

// Views into the content given to SplitLines, which must outlive them. Text and ending together
// cover every byte, so joining all lines gives the file back unchanged; Write depends on that for
// the lines it doesn't touch.
struct Line {
    std::string_view text;
    std::string_view ending;
};

TAVRIN_UNCOVERED std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        std::size_t newline = content.find('\n');
        std::size_t length = newline == std::string_view::npos ? content.size() : newline;
        // A CR before the line feed belongs to the ending: "a=1\r\n" has length 4, text length 3
        // and ending "\r\n". A CR that closes an unterminated last line is split off in the same
        // way, so that ending is "\r" alone.
        std::size_t textLength = length > 0 && content[length - 1] == '\r' ? length - 1 : length;
        std::size_t taken = newline == std::string_view::npos ? length : length + 1;
        lines.push_back(
            {content.substr(0, textLength), content.substr(textLength, taken - textLength)});
        content.remove_prefix(taken);
    }
    return lines;
}

enum class Kind { Other, Section, Entry };

// Name and value are views into the parsed line. A line of kind Other leaves both empty.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;
    std::string_view value;
};

TAVRIN_UNCOVERED Parsed ParseLine(std::string_view text) {
    Parsed parsed;
    // The mark is skipped at the head of any line, not just the file's first.
    if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
    std::size_t start = text.find_first_not_of(kBlanks);
    text = start == std::string_view::npos ? std::string_view() : text.substr(start);
    if (text.empty() || text[0] == ';') return parsed;
    if (text[0] == '[') {
        // The first closing bracket ends the name and whatever follows it is ignored. A header
        // without one is of kind Other, so FindKey stays in the section it was in.
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return parsed;
        parsed.kind = Kind::Section;
        parsed.name = Trim(text.substr(1, close - 1));
        return parsed;
    }
    // The first equals sign divides the line: "a=b=c" is the name "a" with the value "b=c". A line
    // with nothing but blanks before the sign is no entry.
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.name = Trim(text.substr(0, equals));
    if (parsed.name.empty()) return parsed;
    parsed.kind = Kind::Entry;
    parsed.value = Trim(text.substr(equals + 1));
    return parsed;
}

// Line indexes, with -1 for not found. `lastInSection` is where Write inserts a new key, and
// `entry` has meaning only when `entryLine` is set.
struct Place {
    long entryLine = -1;
    long lastInSection = -1;
    Parsed entry;
};

TAVRIN_UNCOVERED Place FindKey(const std::vector<Line>& lines, std::string_view section,
                               std::string_view key) {
    Place place;
    bool inSection = false;
    bool inFirst = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed parsed = ParseLine(lines[i].text);
        if (parsed.kind == Kind::Section) {
            inSection = SameName(parsed.name, section);
            inFirst = inSection && place.lastInSection < 0;
            if (inFirst) place.lastInSection = static_cast<long>(i);
            continue;
        }
        // Comments and malformed lines move the insertion point too, blank ones don't, so a new
        // key lands before the blank lines that close a section.
        if (inFirst && !Trim(lines[i].text).empty()) place.lastInSection = static_cast<long>(i);
        if (inSection && parsed.kind == Kind::Entry && SameName(parsed.name, key)) {
            place.entryLine = static_cast<long>(i);
            place.entry = parsed;
            return place;
        }
    }
    return place;
}

// What a read must deliver, without the closing NUL. `size` must be at least 1, since `size - 1`
// is unsigned. A missing file and a missing key both lead to the fallback.
TAVRIN_UNCOVERED std::string Read(const std::optional<std::string>& content,
                                  std::string_view section, std::string_view key,
                                  std::string_view fallback, uint32_t size) {
    std::string_view value;
    std::vector<Line> lines;
    Place place;
    if (content) {
        lines = SplitLines(*content);
        place = FindKey(lines, section, key);
    }
    if (place.entryLine >= 0) {
        value = place.entry.value;
        // One pair of equal quotes is taken off after the trimming, so blanks inside them survive.
        // The size test keeps a lone quote from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
    } else {
        // The fallback loses its trailing blanks but keeps leading ones and quotes: "dflt " is
        // read as "dflt", and as "df" with a size of 3.
        std::size_t end = fallback.find_last_not_of(kBlanks);
        value = end == std::string_view::npos ? std::string_view() : fallback.substr(0, end + 1);
    }
    return std::string(value.substr(0, size - 1));
}

// Builds the changed file in one of three ways: the entry's line is replaced, a new entry follows
// the section's last non-blank line, or a new section goes at the end.
TAVRIN_UNCOVERED std::string Write(const std::string& content, std::string_view section,
                                   std::string_view key, std::string_view value) {
    std::vector<Line> lines = SplitLines(content);
    // New lines take the first ending found in the file; CR LF stands only where no line has one.
    std::string_view eol = "\r\n";
    for (const Line& line : lines) {
        if (!line.ending.empty()) {
            eol = line.ending;
            break;
        }
    }
    Place place = FindKey(lines, section, key);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto index = static_cast<long>(i);
        if (index == place.entryLine) {
            // ParseLine leaves the mark out of the name, so it has to be put back when the first
            // line is rewritten.
            if (i == 0 && lines[i].text.substr(0, 3) == kByteOrderMark) out += kByteOrderMark;
            // The file's own spelling of the key is kept, while blanks and old quotes go: "  Key =
            // 1" set to 2 becomes "Key=2". An unterminated last line stays unterminated.
            out.append(place.entry.name).append("=").append(value).append(lines[i].ending);
            continue;
        }
        out.append(lines[i].text);
        if (place.entryLine < 0 && index == place.lastInSection) {
            // An unterminated last line must be closed first: "[a]\nx=1" with y set to 2 becomes
            // "[a]\nx=1\ny=2\n".
            out.append(lines[i].ending.empty() ? eol : lines[i].ending);
            out.append(key).append("=").append(value).append(eol);
            continue;
        }
        out.append(lines[i].ending);
    }
    if (place.lastInSection < 0) {
        // A blank line sets the new section apart unless the file already ends in one. "x=1"
        // without an ending gets two line ends before the header, and an empty file starts with
        // the header itself.
        if (!lines.empty()) {
            if (lines.back().ending.empty()) out.append(eol);
            if (!Trim(lines.back().text).empty()) out.append(eol);
        }
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(value).append(eol);
    }
    return out;
}

}  // namespace reference

// ----- the target's folder ---------------------------------------------------------------------

struct Folder {
    std::string path;
    std::string file;
    std::string link;
};

// One folder per process, on a memory file system where there is one: a sync costs nothing.
const Folder& TheFolder() {
    static const Folder folder = [] {
        Folder made;
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/profile_fuzz_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern must be a modifiable string.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        made.path = pattern;
        made.file = made.path + "/s.ini";
        made.link = made.path + "/l.ini";
        // The target is relative to the link's own folder. The link is made once and dangles
        // whenever an input has no file.
        if (symlink("s.ini", made.link.c_str()) != 0) std::abort();
        std::atexit([] {
            unlink(TheFolder().file.c_str());
            unlink(TheFolder().link.c_str());
            rmdir(TheFolder().path.c_str());
        });
        return made;
    }();
    return folder;
}

// No value means the file could not be opened, which the comparisons keep apart from an empty
// file.
TAVRIN_UNCOVERED std::optional<std::string> FileContent(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        content.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return content;
}

TAVRIN_UNCOVERED int FolderEntries(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    // -1 can never equal the count that Run expects, so an unreadable folder fails the check.
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    }
    closedir(dir);
    return count;
}

// The last field before `end`: the bytes after the NUL before it, at most kMaxNameBytes.
TAVRIN_UNCOVERED std::string TakeField(const uint8_t* data, std::size_t* end) {
    // Walks backwards from `end`. If the 64-byte limit cuts a field short, the bytes before it are
    // left for the next one; once the input is used up, the remaining fields are empty.
    std::size_t start = *end;
    while (start > 0 && data[start - 1] != 0 && *end - start < kMaxNameBytes)
        --start;
    // The field holds no NUL, so passing it on with c_str() loses nothing.
    std::string field(reinterpret_cast<const char*>(data) + start, *end - start);
    *end = start > 0 && data[start - 1] == 0 ? start - 1 : start;
    return field;
}

// Reads, writes and reads again, holding each step against the reference. `size` must be at least
// 1 for the option byte.
TAVRIN_UNCOVERED void Run(const uint8_t* data, std::size_t size) {
    const Folder& folder = TheFolder();
    uint8_t options = data[size - 1];
    std::size_t end = size - 1;
    std::string value = TakeField(data, &end);
    std::string key = TakeField(data, &end);
    std::string section = TakeField(data, &end);
    std::optional<std::string> content;
    if ((options & 1) == 0) content.emplace(reinterpret_cast<const char*>(data), end);
    if (content && content->size() > kMaxFileBytes) return;
    // Without a file the write-bit option has no effect, and the write is expected to create one.
    const bool readOnly = content && (options & 2) != 0;
    const std::string& path = (options & 4) != 0 ? folder.link : folder.file;
    // The five upper bits give sizes from 1 to 32, which fit the 64-byte buffer below; at size 1
    // only the NUL fits.
    const uint32_t bufferSize = 1 + (options >> 3);

    // Removing the old file also drops the mode an earlier input may have left; a file still at
    // 0444 could refuse the open below.
    unlink(folder.file.c_str());
    if (content) {
        int fd = open(folder.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Check(fd >= 0 &&
              write(fd, content->data(), content->size()) == static_cast<ssize_t>(content->size()));
        close(fd);
        if (readOnly) chmod(folder.file.c_str(), 0444);
    }

    char buffer[64];
    uint32_t count = platform::GetProfileString(section.c_str(), key.c_str(), "dflt ", buffer,
                                                bufferSize, path.c_str());
    std::string expected = reference::Read(content, section, key, "dflt ", bufferSize);
    // The count is compared first, which bounds it below `bufferSize` before it is used to index
    // the buffer.
    Check(count == expected.size() && std::string(buffer, count) == expected && buffer[count] == 0);

    int written =
        platform::WriteProfileString(section.c_str(), key.c_str(), value.c_str(), path.c_str());
    // Read by the file's own name even when the write went through the link, so the change has to
    // reach the link's target.
    std::optional<std::string> after = FileContent(folder.file);
    if (readOnly) {
        Check(written == 0 && after == content);
    } else {
        // A missing file is treated as an empty one, so the result is just the new section and its
        // entry.
        Check(written == 1 && after == reference::Write(content.value_or(""), section, key, value));
    }
    // The settings file and the link, after a refused write as well as a successful one.
    Check(FolderEntries(folder.path) == 2);

    count = platform::GetProfileString(section.c_str(), key.c_str(), "dflt ", buffer, bufferSize,
                                       path.c_str());
    // The expectation comes from the bytes on disk, not from `value`, because a written value need
    // not read back as given: blanks around it and a pair of quotes are dropped, and a key such as
    // ";k" makes a comment line, so the fallback is due.
    expected = reference::Read(after, section, key, "dflt ", bufferSize);
    Check(count == expected.size() && std::string(buffer, count) == expected && buffer[count] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // An empty input has no option byte to read.
    if (size < 1) return 0;
    Run(data, size);
    return 0;
}
