// Settings files in the classic sectioned form:
//   [Section]
//   Key=Value
// Sections and keys are found without regard to case; integers are decimal
// and booleans "1" and "0". A file is kept line for line: comments, blank
// lines, unknown lines and the order of sections and keys survive a rewrite,
// and a file nobody changed is written back byte for byte. Two ways to use
// one: TMemIniFile reads the whole file once and writes it back on request;
// TIniFile reads the file for every read and rewrites it for every write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"

namespace platform {

// A settings file that exists but cannot be read, or cannot be written.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// An integer as settings hold them: an optional sign, then decimal digits or
// "$" or "0x" and hexadecimal ones; nothing for any other text or a
// magnitude above 32 bits.
std::optional<int64_t> ParseSettingsInteger(std::string_view text);

// The lines of one settings file and the operations on them.
class TIniText {
public:
    // Parses file bytes. Lines end in "\n" or "\r\n"; each keeps its own end.
    static TIniText Parse(std::string_view bytes);
    // The file bytes: the parsed bytes as they were, with the changes made.
    std::string Serialize() const;

    // Whether the key exists; its value in `value`.
    bool Find(std::string_view section, std::string_view key, std::string* value) const;
    void Set(std::string_view section, std::string_view key, std::string_view value);
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);
    bool SectionExists(std::string_view section) const;
    // Key names of a section, in file order.
    std::vector<std::string> SectionKeys(std::string_view section) const;
    // Section names in file order.
    std::vector<std::string> Sections() const;

private:
    enum class TLineKind { kOther, kSection, kKey };
    struct TLine {
        TLineKind kind = TLineKind::kOther;
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed
        std::string text;   // the line without its end
        std::string end;    // "\n", "\r\n" or "" for a last line without one
    };
    // Index of the section's header line, or -1.
    int FindSection(std::string_view section) const;
    // Index one past the section's last line.
    size_t SectionEnd(size_t header) const;
    int FindKey(std::string_view section, std::string_view key) const;
    void InsertLine(size_t at, TLine line);

    std::vector<TLine> lines_;
    std::string newline_ = "\n";  // the end given to added lines
};

// Reading and writing settings by section and key. Reads never fail: a
// missing key or an unreadable value gives the default.
class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    // May raise in a derived class that writes the file as it goes.
    virtual ~TCustomIniFile() noexcept(false) = default;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue);
    // A decimal integer, also "$" or "0x" hexadecimal; the default for any
    // other text or a value outside the 32-bit range.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue);
    // An integer other than 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue);
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);
    bool SectionExists(std::string_view section);
    bool ValueExists(std::string_view section, std::string_view key);
    std::vector<std::string> ReadSection(std::string_view section);
    std::vector<std::string> ReadSections();

protected:
    // The text to read from.
    virtual const TIniText& Text() = 0;
    // Runs a change on the text; the derived class decides when it is saved.
    virtual void Change(const std::function<void(TIniText&)>& change) = 0;

    // The file's text, empty when it does not exist. Raises EIniFileException
    // when it exists but cannot be read.
    TIniText Load() const;
    // Replaces the file by the text: written to a temporary file beside it and
    // renamed over it, so a failure leaves the old file whole. Raises
    // EIniFileException when it cannot be written.
    void Save(const TIniText& text) const;

private:
    std::string fileName_;
};

// The whole file in memory: read once at construction (a missing file is an
// empty one), changed in memory, written by UpdateFile.
class TMemIniFile : public TCustomIniFile {
public:
    explicit TMemIniFile(std::string fileName);
    // Writes the text as it is now, whether or not anything changed.
    void UpdateFile();

protected:
    const TIniText& Text() override { return text_; }
    void Change(const std::function<void(TIniText&)>& change) override { change(text_); }

private:
    TIniText text_;
};

// Every call goes to the file: a read reads it, a write reads, changes and
// rewrites it at once.
class TIniFile : public TCustomIniFile {
public:
    using TCustomIniFile::TCustomIniFile;

protected:
    const TIniText& Text() override;
    void Change(const std::function<void(TIniText&)>& change) override;

private:
    TIniText last_;
};

}  // namespace platform
