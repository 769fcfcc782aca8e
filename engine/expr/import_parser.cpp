#include "engine/expr/import_parser.h"

#include "engine/storage/core/data_engine.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

std::string ShortString(std::string_view text) { return std::string(text.substr(0, kShortStringLength)); }

}  // namespace

TImportParser::TImportParser(TDataCursor* cursor) : cursor_(cursor) {}

// The block belongs to the owner; dropping the positions is all there is to do.
TImportParser::~TImportParser() = default;

void TImportParser::SetDatabaseName(std::string_view name) { databaseName_ = ShortString(name); }

void TImportParser::SetTableName(std::string_view name) { tableName_ = ShortString(name); }

void TImportParser::SetContext(std::string_view context) { context_ = ShortString(context); }

void TImportParser::SetText(const char* block, int32_t firstLine) {
    blockStart_ = scan_ = valueStart_ = valueEnd_ = lineStart_ = block;
    valueType_ = kEndOfText;
    quoteClosed_ = false;
    line_ = firstLine;
}

void TImportParser::NewLine() {
    ++line_;
    lineStart_ = scan_;
}

void TImportParser::SkipBlanks() {
    if (scan_ == nullptr || delimiter_ == ' ') return;
    while (*scan_ == ' ') ++scan_;
}

uint8_t TImportParser::NextValue() {
    if (scan_ == nullptr) return kEndOfText;
    SkipBlanks();
    valueStart_ = scan_;
    const char c = *scan_;
    // The zero comes first so that it is never consumed, whatever the delimiter; the delimiter comes
    // before the quotes so that a file delimited by a quote character still splits at it.
    if (c == '\0') {
        valueType_ = kEndOfText;
    } else if (c == delimiter_ || c == '\r' || c == '\n') {
        ++scan_;
        valueType_ = static_cast<uint8_t>(c);
    } else if (c == '\'' || c == '"') {
        ScanQuoted(c);
    } else {
        const char* p = scan_ + 1;
        while (*p != delimiter_ && !IsLineEndOrZero(*p)) ++p;
        scan_ = p;
        valueType_ = kPlainValue;
    }
    return valueType_;
}

void TImportParser::ScanQuoted(char quote) {
    valueType_ = quote == '\'' ? kSingleQuoted : kDoubleQuoted;
    // p never passes the terminating zero: p[1] is read only after a quote, which is not the zero.
    const char* p = scan_ + 1;
    for (;;) {
        const char c = *p;
        if (c == quote) {
            if (p[1] == quote) {
                p += 2;
                continue;
            }
            scan_ = valueEnd_ = p + 1;
            quoteClosed_ = true;
            return;
        }
        if (c == '\0') {
            // The value ends at the zero, which stays unread, so the error quotes the whole unclosed
            // value as written. Before the end of the block the rest of the value is still to come.
            scan_ = valueEnd_ = p;
            quoteClosed_ = false;
            if (moreTextFollows_) {
                valueType_ = kEndOfText;
                return;
            }
            ErrorExpected(quote);
        }
        ++p;
    }
}

std::string TImportParser::RawValueText() const {
    if (valueStart_ == nullptr) return {};
    return std::string(valueStart_, scan_);
}

std::string TImportParser::ValueText() const {
    if (valueStart_ == nullptr) return {};
    if (valueType_ == kSingleQuoted || valueType_ == kDoubleQuoted) {
        const char* first = valueStart_ + 1;
        const char* last = quoteClosed_ ? valueEnd_ - 1 : valueEnd_;
        return UndoubleQuotes(*valueStart_, std::string_view(first, static_cast<size_t>(last - first)));
    }
    // Any character other than a quote undoubles both kinds.
    return UndoubleQuotes(' ', std::string_view(valueStart_, static_cast<size_t>(scan_ - valueStart_)));
}

int32_t TImportParser::ValueColumn() const { return static_cast<int32_t>(valueStart_ - lineStart_) + 1; }

void TImportParser::ErrorExpected(char c) const {
    const char atStart = valueStart_ == nullptr ? '\0' : *valueStart_;
    if (IsLineEndOrZero(atStart)) Raise("Missing " + std::string(1, c) + " in " + context_);
    Raise("Expected " + std::string(1, c) + " but instead found " + RawValueText() + " in " + context_);
}

void TImportParser::ErrorInvalid() const {
    Raise("Invalid expression " + RawValueText() + " found " + " in " + context_);
}

void TImportParser::Error(std::string_view message) const { Raise(std::string(message) + " in " + context_); }

void TImportParser::Raise(std::string_view message) const {
    TDataEngine& engine = engine_ != nullptr ? *engine_ : GetEngine();
    engine.RaiseError(errorCode_, databaseName_, tableName_, {}, {}, message.substr(0, kShortStringLength),
                      line_, ValueColumn());
}

}  // namespace korvel
