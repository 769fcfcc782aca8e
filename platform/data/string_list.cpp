/*
 * Keeps the lines in a vector and wraps edits in a Changing and Changed pair that raises the two
 * notices. Outside an update bracket each edit raises its own; inside one, the first edit raises
 * OnChanging, and the outermost EndUpdate raises OnChange if there was an edit. Index checks come
 * before Changing, so a refused index raises no notice.
 */
#include "platform/data/string_list.h"

#include <cctype>

#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

[[noreturn]] void StringIndexError(int index) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

const std::string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) StringIndexError(index);
    return lines_[static_cast<size_t>(index)];
}

void TStringList::Set(int index, std::string text) {
    if (index < 0 || index >= Count()) StringIndexError(index);
    Changing();
    lines_[static_cast<size_t>(index)] = std::move(text);
    Changed();
}

int TStringList::Add(std::string text) {
    Insert(Count(), std::move(text));
    return Count() - 1;
}

void TStringList::Insert(int index, std::string text) {
    // Count() itself is accepted here and appends, which Add relies on.
    if (index < 0 || index > Count()) StringIndexError(index);
    Changing();
    lines_.insert(lines_.begin() + index, std::move(text));
    Changed();
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) StringIndexError(index);
    Changing();
    lines_.erase(lines_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list is no change, so it raises no notice.
    if (lines_.empty()) return;
    Changing();
    lines_.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view text) const {
    for (int i = 0; i < Count(); ++i) {
        if (EqualsIgnoringAsciiCase(lines_[static_cast<size_t>(i)], text)) return i;
    }
    return -1;
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    BeginUpdate();
    Changing();
    lines_.clear();
    size_t start = 0;
    // A line end that closes the text adds no empty line after it, so the result of Text reads
    // back as the same lines unless a line itself holds CR or LF.
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines_.emplace_back(text.substr(start));
            break;
        }
        lines_.emplace_back(text.substr(start, end - start));
        // Steps over the LF of a CR LF pair; otherwise it would be found next as an end of its own
        // and add an empty line.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    Changed();
    EndUpdate();
}

std::string TStringList::DelimitedText(char delimiter) const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) text += delimiter;
        text += lines_[i];
    }
    return text;
}

void TStringList::SetDelimitedText(std::string_view text, char delimiter) {
    BeginUpdate();
    Changing();
    lines_.clear();
    // A list of one empty line joins to an empty text, which comes back here as no lines.
    if (!text.empty()) {
        size_t start = 0;
        while (true) {
            const size_t end = text.find(delimiter, start);
            // Unlike in SetText, a closing delimiter counts: "a;" split at ';' gives "a" and "",
            // and "a;;b" gives "a", "" and "b".
            lines_.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    Changed();
    EndUpdate();
}

void TStringList::Assign(const TStringList& source) {
    if (&source == this) return;
    BeginUpdate();
    Changing();
    lines_ = source.lines_;
    Changed();
    EndUpdate();
}

void TStringList::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot go below 0.
    if (updateCount_ == 0) return;
    if (--updateCount_ > 0) return;
    // Both flags are reset before the handler runs, so edits it makes raise notices of their own.
    changingSent_ = false;
    if (pendingChange_) {
        pendingChange_ = false;
        if (OnChange) OnChange(*this);
    }
}

void TStringList::Changing() {
    if (changingSent_) return;
    // Set before the handler is called, so an edit it makes inside the bracket does not raise
    // OnChanging again.
    if (updateCount_ > 0) changingSent_ = true;
    if (OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
    if (updateCount_ > 0) {
        pendingChange_ = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

}  // namespace platform
