/*
 * Reads and writes settings text made of [section] headers and key=value lines, keeping lines it
 * does not edit byte for byte. TIniText splits the bytes into a list of classified lines, searches
 * that list from the top, edits it in place and joins it again in Serialize. TCustomIniFile builds
 * its typed reads on Text() and its writes on Change(), with Load and Save moving the whole file
 * between disk and TIniText. TIniFile goes to disk on each of these calls, while TMemIniFile loads
 * once when constructed and writes its copy back in UpdateFile.
 */
#include "platform/settings/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/text/ascii_text.h"

namespace platform {

// Accepts an optional sign, then decimal digits, or hexadecimal ones after $ or 0x: "-12" gives
// -12 and "0x1F" gives 1 * 16 + 15 = 31. The whole text must be digits after the prefix, so a
// blank or a trailing letter gives nullopt. The magnitude may reach 0xFFFFFFFF, wider than int, so
// callers narrow the result themselves.
std::optional<int64_t> ParseSettingsInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Reached with nothing left for a bare sign, "$" or "0x" too, which are not numbers.
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and int64_t cannot overflow, however long the text is.
        if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    return negative ? -value : value;
}

// Each line keeps its original text and its own line end beside the parsed name and value, so
// Serialize gives back the same bytes when nothing was edited. Lines that are neither header nor
// key, such as comments and blanks, are kept with their default kind.
TIniText TIniText::Parse(std::string_view bytes) {
    TIniText text;
    bool newlineChosen = false;
    while (!bytes.empty()) {
        TLine line;
        const size_t lf = bytes.find('\n');
        std::string_view body = bytes.substr(0, lf);
        if (lf == std::string_view::npos) {
            // The last line has no line feed: its end stays empty, so that Serialize does not add
            // one.
            bytes = {};
        } else {
            bytes.remove_prefix(lf + 1);
            line.end = "\n";
            if (!body.empty() && body.back() == '\r') {
                body.remove_suffix(1);
                line.end = "\r\n";
            }
            // The first line end found becomes the one for inserted lines; a file with mixed ends
            // keeps each existing line's own.
            if (!newlineChosen) {
                text.newline_ = line.end;
                newlineChosen = true;
            }
        }
        line.text = std::string(body);
        const std::string_view trimmed = TrimBlanksAndTabs(body);
        // Tested before the key form, so "[a=b]" is a section named "a=b". Text after the first
        // ']' is not part of the name but stays in line.text. A '[' with no ']' falls through and
        // may still be a key line.
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
            line.kind = TLineKind::kSection;
            line.name = std::string(TrimBlanksAndTabs(trimmed.substr(1, trimmed.find(']') - 1)));
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' &&
                   trimmed.find('=') != std::string_view::npos) {
            // Only the first '=' separates: "a = b=c" gives the name "a" and the value "b=c".
            const size_t eq = trimmed.find('=');
            line.kind = TLineKind::kKey;
            line.name = std::string(TrimBlanksAndTabs(trimmed.substr(0, eq)));
            line.value = std::string(TrimBlanksAndTabs(trimmed.substr(eq + 1)));
        }
        text.lines_.push_back(std::move(line));
    }
    return text;
}

std::string TIniText::Serialize() const {
    std::string bytes;
    for (const TLine& line : lines_) bytes += line.text + line.end;
    return bytes;
}

// Gives the index of the first header with this name, ignoring ASCII case, or -1. Later sections
// of the same name are not seen by the lookups built on it. Inserting or erasing lines makes
// earlier indexes stale.
int TIniText::FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == TLineKind::kSection && EqualsIgnoringAsciiCase(lines_[i].name, section))
            return static_cast<int>(i);
    return -1;
}

// One past the section's last line: the next header's index, or lines_.size() for the last
// section.
size_t TIniText::SectionEnd(size_t header) const {
    size_t end = header + 1;
    while (end < lines_.size() && lines_[end].kind != TLineKind::kSection) ++end;
    return end;
}

int TIniText::FindKey(std::string_view section, std::string_view key) const {
    const int header = FindSection(section);
    if (header < 0) return -1;
    const size_t end = SectionEnd(static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
        if (lines_[i].kind == TLineKind::kKey && EqualsIgnoringAsciiCase(lines_[i].name, key))
            return static_cast<int>(i);
    return -1;
}

// Expects at to be no greater than lines_.size(); the line goes before the one now at that index.
void TIniText::InsertLine(size_t at, TLine line) {
    // The line before gets an end of its own when it was the file's last
    // line without one.
    if (at > 0 && lines_[at - 1].end.empty()) lines_[at - 1].end = newline_;
    line.end = newline_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// Leaves *value untouched when the key is missing; a null value only asks whether the key exists.
bool TIniText::Find(std::string_view section, std::string_view key, std::string* value) const {
    const int at = FindKey(section, key);
    if (at < 0) return false;
    if (value != nullptr) *value = lines_[static_cast<size_t>(at)].value;
    return true;
}

void TIniText::Set(std::string_view section, std::string_view key, std::string_view value) {
    const int at = FindKey(section, key);
    if (at >= 0) {
        TLine& line = lines_[static_cast<size_t>(at)];
        // An equal value returns before the text is rebuilt, so the line keeps its spacing around
        // '='.
        if (line.value == value) return;
        line.value = std::string(value);
        // Rebuilt from the stored name, so the key keeps the file's spelling, not the caller's;
        // blanks around '=' go, and line.end is unchanged.
        line.text = line.name + "=" + line.value;
        return;
    }
    TLine keyLine;
    keyLine.kind = TLineKind::kKey;
    keyLine.name = std::string(key);
    keyLine.value = std::string(value);
    keyLine.text = keyLine.name + "=" + keyLine.value;
    int header = FindSection(section);
    if (header < 0) {
        TLine sectionLine;
        sectionLine.kind = TLineKind::kSection;
        sectionLine.name = std::string(section);
        sectionLine.text = "[" + sectionLine.name + "]";
        InsertLine(lines_.size(), std::move(sectionLine));
        InsertLine(lines_.size(), std::move(keyLine));
        return;
    }
    // After the section's last key, so blank lines and comments that close the
    // section stay where they are.
    size_t at2 = static_cast<size_t>(header) + 1;
    const size_t end = SectionEnd(static_cast<size_t>(header));
    // With the header at 3, a key at 4 and a blank line at 5, at2 becomes 5 and the new key lands
    // before the blank. A section without keys takes it right after its header.
    for (size_t i = at2; i < end; ++i)
        if (lines_[i].kind == TLineKind::kKey) at2 = i + 1;
    InsertLine(at2, std::move(keyLine));
}

void TIniText::DeleteKey(std::string_view section, std::string_view key) {
    const int at = FindKey(section, key);
    if (at >= 0) lines_.erase(lines_.begin() + at);
}

// Searches again after each erase, because the indexes shift and a file may repeat a section; all
// of the same name go, with their comments and blank lines.
void TIniText::EraseSection(std::string_view section) {
    for (int header; (header = FindSection(section)) >= 0;) {
        const size_t end = SectionEnd(static_cast<size_t>(header));
        lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

bool TIniText::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

std::vector<std::string> TIniText::SectionKeys(std::string_view section) const {
    std::vector<std::string> keys;
    const int header = FindSection(section);
    if (header < 0) return keys;
    const size_t end = SectionEnd(static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
        if (lines_[i].kind == TLineKind::kKey) keys.push_back(lines_[i].name);
    return keys;
}

std::vector<std::string> TIniText::Sections() const {
    std::vector<std::string> sections;
    for (const TLine& line : lines_)
        if (line.kind == TLineKind::kSection) sections.push_back(line.name);
    return sections;
}

std::string TCustomIniFile::ReadString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue) {
    std::string value;
    if (!Text().Find(section, key, &value)) return std::string(defaultValue);
    return value;
}

// Gives defaultValue for text that is not a number or does not fit an int.
int TCustomIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) {
    const std::string text = ReadString(section, key, "");
    std::optional<int64_t> value = ParseSettingsInteger(text);
    if (!value) return defaultValue;
    // Hexadecimal texts name the 32 bits of the value, as colours are written.
    const bool hex = text.find_first_of("$xX") != std::string::npos;
    // $FFFFFFFF parses as 4294967295, and less 4294967296 it is -1.
    if (hex && *value > std::numeric_limits<int>::max()) *value -= 0x100000000LL;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return defaultValue;
    return static_cast<int>(*value);
}

// Goes through ReadInteger, so any nonzero number is true, and a word such as "yes" gives the
// default.
bool TCustomIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Change([&](TIniText& text) { text.Set(section, key, value); });
}

void TCustomIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TCustomIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TCustomIniFile::DeleteKey(std::string_view section, std::string_view key) {
    Change([&](TIniText& text) { text.DeleteKey(section, key); });
}

void TCustomIniFile::EraseSection(std::string_view section) {
    Change([&](TIniText& text) { text.EraseSection(section); });
}

bool TCustomIniFile::SectionExists(std::string_view section) { return Text().SectionExists(section); }

bool TCustomIniFile::ValueExists(std::string_view section, std::string_view key) {
    return Text().Find(section, key, nullptr);
}

std::vector<std::string> TCustomIniFile::ReadSection(std::string_view section) {
    return Text().SectionKeys(section);
}

std::vector<std::string> TCustomIniFile::ReadSections() { return Text().Sections(); }

TIniText TCustomIniFile::Load() const {
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that does not exist yet reads as empty settings; other failures to open throw.
        if (errno == ENOENT) return {};
        throw EIniFileException("Cannot open settings file " + fileName_ + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw EIniFileException("Cannot read settings file " + fileName_ + ": " + std::strerror(error));
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return TIniText::Parse(bytes);
}

// Writes a neighbouring ".new" file and renames it over the real one, so a failed write leaves the
// old settings in place.
void TCustomIniFile::Save(const TIniText& text) const {
    const std::string bytes = text.Serialize();
    const std::string staged = fileName_ + ".new";
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EIniFileException("Cannot create file " + staged + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(staged.c_str());
            throw EIniFileException("Cannot write file " + staged + ": " + std::strerror(error));
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        written += static_cast<size_t>(n);
    }
    // close can report a delayed write error, so the rename runs only after it succeeds.
    if (::close(fd) != 0 || std::rename(staged.c_str(), fileName_.c_str()) != 0) {
        const int error = errno;
        ::unlink(staged.c_str());
        throw EIniFileException("Cannot write file " + fileName_ + ": " + std::strerror(error));
    }
}

// The base is initialised first, so Load already has the file name.
TMemIniFile::TMemIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)), text_(Load()) {}

void TMemIniFile::UpdateFile() { Save(text_); }

// Reads the file again on each call; the reference is to last_, whose contents the next call
// replaces.
const TIniText& TIniFile::Text() {
    last_ = Load();
    return last_;
}

void TIniFile::Change(const std::function<void(TIniText&)>& change) {
    TIniText text = Load();
    // Serialized before the change, to compare with the text after it.
    const std::string before = text.Serialize();
    change(text);
    // A change that changed nothing (a key deleted that was not there) leaves
    // the file alone.
    if (text.Serialize() != before) Save(text);
}

}  // namespace platform
