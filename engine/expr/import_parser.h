// TImportParser: the tokenizer of a table import from delimited text. It splits one text block into
// values: values are separated by the delimiter character, may be quoted with single or double quotes
// (a doubled quote inside stands for one), and every line is one record. A quoted value may hold the
// delimiter, CR and LF: only its closing quote ends it, so a line end inside it belongs to the value
// and is not counted as a line.
//
// The import owns the tokenizer and the text. It reads the file in blocks of kImportBlockSize bytes,
// hands each block over with a terminating zero after it, asks for values one at a time, counts the
// lines, and converts and stores the values itself. A line that runs past the end of a block is the
// import's to carry over: it moves the unread rest of the line to the start of the next block and
// starts the tokenizer on that block with the line number the rest begins on. While the owner says that
// more text follows the block, a quoted value cut by the end of the block is not an error: NextValue
// gives the end of the text for it, and the owner carries the line over.
//
// Errors are engine errors with the owner's code, names and context (the import sets 11309, its
// table's name and "import data") and the line and column of the current value. After an error the
// tokenizer is not used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

class TDataCursor;
class TDataEngine;

// Bytes of text an import hands over per block; the block buffer has one more for the terminating zero.
constexpr size_t kImportBlockSize = 65536;

class TImportParser {
public:
    // Value types NextValue returns. Besides these, a delimiter, CR or LF standing where a value would
    // start comes back as that character's code.
    static constexpr uint8_t kEndOfText = 0;     // the terminating zero; not consumed
    static constexpr uint8_t kPlainValue = 1;    // up to the next delimiter, CR, LF or zero; blanks kept
    static constexpr uint8_t kSingleQuoted = 3;  // '...', '' inside stands for '
    static constexpr uint8_t kDoubleQuoted = 4;  // "...", "" inside stands for "

    // The cursor being imported into; the tokenizer only keeps it for its owner (it may be null).
    explicit TImportParser(TDataCursor* cursor);
    virtual ~TImportParser();
    TImportParser(const TImportParser&) = delete;
    TImportParser& operator=(const TImportParser&) = delete;

    TDataCursor* Cursor() const { return cursor_; }

    // ---- Settings of the owner ----------------------------------------
    // The names and the context are short strings: longer ones are cut to 255 characters.
    // The delimiter is ',' until the owner sets one.
    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char delimiter) { delimiter_ = delimiter; }
    // The engine whose errors the tokenizer raises: the process's engine until the owner sets its own.
    void SetEngine(TDataEngine& engine) { engine_ = &engine; }
    uint16_t ErrorCode() const { return errorCode_; }
    void SetErrorCode(uint16_t code) { errorCode_ = code; }
    void SetDatabaseName(std::string_view name);
    void SetTableName(std::string_view name);
    // The words that end every message, after " in ".
    void SetContext(std::string_view context);

    // ---- Text -------------------------------------------------------------
    // Starts on a zero-terminated block, which the owner keeps unchanged until it sets the next one.
    // Every position goes to its first character, the value type to 0 and the line to firstLine: 1 for
    // a text of its own; the import passes the line its carried-over rest begins on, so that errors in
    // later blocks name the line of the file.
    void SetText(const char* block, int32_t firstLine = 1);
    // Counts a line end the owner has consumed: the next line starts at the scan position.
    void NewLine();
    // Whether more text follows the current block (false for a text of its own and for the last
    // block). Kept across SetText.
    void SetMoreTextFollows(bool more) { moreTextFollows_ = more; }
    // Moves the scan position past blanks (character 32 only; a tab is not a blank). A delimiter that
    // is itself a blank is never skipped, so a blank-delimited line keeps its empty values.
    void SkipBlanks();

    // ---- Values -----------------------------------------------------------
    // Skips blanks and reads the next value; returns and stores its type. Nothing after a closing
    // quote is skipped: the delimiter that follows comes with the next call. A quoted value that meets
    // the zero before its closing quote stops there (the zero is not consumed) and raises
    // ErrorExpected with the quote; while more text follows the block it gives kEndOfText instead.
    // Before any text has been set every call gives 0.
    uint8_t NextValue();
    uint8_t ValueType() const { return valueType_; }
    bool IsValueType(uint8_t type) const { return valueType_ == type; }
    // The value as written, from its first character to the scan position.
    std::string RawValueText() const;
    // The value's text: for a quoted value the characters between the quotes with each doubled quote
    // of that kind reduced to one; otherwise the raw text with doubled single and doubled double
    // quotes both reduced.
    std::string ValueText() const;
    // Column of the value's first character on its line, from 1.
    int32_t ValueColumn() const;
    // Current line number.
    int32_t Line() const { return line_; }
    // Characters of the block read so far: where the unread rest of the block starts.
    size_t ScanOffset() const { return static_cast<size_t>(scan_ - blockStart_); }

    // ---- Errors -----------------------------------------------------------
    // Each raises the owner's engine error at the current line and ValueColumn and never returns; the
    // message is cut to 255 characters.
    // At the end of the text or a line: "Missing <c> in <context>"; otherwise
    // "Expected <c> but instead found <raw value text> in <context>".
    [[noreturn]] void ErrorExpected(char c) const;
    // "Invalid expression <raw value text> found  in <context>" (two blanks before "in").
    [[noreturn]] void ErrorInvalid() const;
    // "<message> in <context>".
    [[noreturn]] void Error(std::string_view message) const;

private:
    bool IsLineEndOrZero(char c) const { return c == '\0' || c == '\r' || c == '\n'; }
    void ScanQuoted(char quote);
    [[noreturn]] void Raise(std::string_view message) const;

    TDataCursor* cursor_;
    TDataEngine* engine_ = nullptr;
    char delimiter_ = ',';
    uint16_t errorCode_ = 0;
    std::string databaseName_;
    std::string tableName_;
    std::string context_;
    // Positions in the owner's block; all null until SetText.
    const char* blockStart_ = nullptr;
    const char* scan_ = nullptr;
    const char* valueStart_ = nullptr;
    uint8_t valueType_ = kEndOfText;
    // For a quoted value: the character after the closing quote, or the line end or zero that ended
    // an unclosed one (then quoteClosed_ is false).
    const char* valueEnd_ = nullptr;
    bool quoteClosed_ = false;
    bool moreTextFollows_ = false;
    int32_t line_ = 0;
    const char* lineStart_ = nullptr;
};

}  // namespace korvel
