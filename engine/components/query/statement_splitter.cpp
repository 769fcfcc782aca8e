#include "engine/components/query/statement_splitter.h"

namespace korvel::components {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsNameChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '!' || byte == '$' || byte == '@' || (byte >= 128 && byte <= 254);
}

// One pass over the text from the scan position. Every byte passed over moves line and column, so
// that the state always names the line and column of the next byte.
class TSplitter {
public:
    TSplitter(std::string_view text, TScanState& state) : text_(text), state_(state) {
        at_ = state.Position > 0 ? static_cast<size_t>(state.Position - 1) : 0;
    }

    std::string Run(std::vector<std::string>* markerNames) {
        state_.StartLine = state_.Line;
        state_.StartColumn = state_.Column;
        while (More()) {
            CopyLeading();
            if (!More()) break;
            const char c = text_[at_];
            if (c == '\'' || c == '"') {
                CopyQuoted(c);
            } else if (c == '[') {
                CopyBracketed();
            } else if (c == ':') {
                Marker(markerNames);
            } else if (c == ';') {
                Step(false);
                CopyLeading();
                break;
            } else {
                Step(true);
            }
        }
        state_.Position = static_cast<int32_t>(at_ + 1);
        return std::move(out_);
    }

private:
    bool More() const { return at_ < text_.size(); }
    bool At(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

    // Passes over one byte, or a CR LF pair as one line break, copying it to the output when asked.
    void Step(bool copy) { Step(copy ? &out_ : nullptr); }
    void Step(std::string* into) {
        const char c = text_[at_];
        const size_t width = (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ? 2 : 1;
        if (into != nullptr) into->append(text_.substr(at_, width));
        at_ += width;
        if (c == '\r' || c == '\n') {
            ++state_.Line;
            state_.Column = 1;
        } else {
            ++state_.Column;
        }
    }

    // Blanks, line comments and block comments, in any order, until none follows.
    void CopyLeading() {
        for (;;) {
            if (More() && IsBlank(text_[at_])) {
                Step(true);
            } else if (At("--")) {
                while (More() && text_[at_] != '\r' && text_[at_] != '\n') Step(true);
            } else if (At("/*")) {
                Step(true);
                Step(true);
                while (More() && !At("*/")) Step(true);
                if (More()) {
                    Step(true);
                    Step(true);
                }
            } else {
                return;
            }
        }
    }

    // From the opening quote to the closing one; a doubled quote is two bytes of the run.
    void CopyQuoted(char quote) {
        Step(true);
        while (More()) {
            if (text_[at_] != quote) {
                Step(true);
            } else if (at_ + 1 < text_.size() && text_[at_ + 1] == quote) {
                Step(true);
                Step(true);
            } else {
                Step(true);
                return;
            }
        }
    }

    void CopyBracketed() {
        while (More()) {
            const bool closing = text_[at_] == ']';
            Step(true);
            if (closing) return;
        }
    }

    // The colon and its name become "?"; the name is collected without its quotes or brackets.
    void Marker(std::vector<std::string>* markerNames) {
        Step(false);
        std::string name;
        if (More() && text_[at_] == '"') {
            Step(false);
            while (More()) {
                if (text_[at_] != '"') {
                    Step(&name);
                } else if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                    name += '"';
                    Step(false);
                    Step(false);
                } else {
                    Step(false);
                    break;
                }
            }
        } else if (More() && text_[at_] == '[') {
            Step(false);
            while (More() && text_[at_] != ']') Step(&name);
            if (More()) Step(false);
        } else {
            while (More() && IsNameChar(text_[at_])) Step(&name);
        }
        out_ += '?';
        if (markerNames != nullptr && !name.empty()) markerNames->push_back(std::move(name));
    }

    std::string_view text_;
    TScanState& state_;
    size_t at_ = 0;
    std::string out_;
};

}  // namespace

std::string ExtractStatementText(std::string_view text, TScanState& state,
                                 std::vector<std::string>* markerNames) {
    return TSplitter(text, state).Run(markerNames);
}

}  // namespace korvel::components
