// A list of engine texts with change notices: SQL texts, stop-word lists,
// table lists. Changes between BeginUpdate and EndUpdate give one notice at
// the last EndUpdate.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TStringList {
public:
    using TNotifyEvent = std::function<void(TStringList&)>;

    int Count() const { return static_cast<int>(lines_.size()); }
    // Raises Exception "List index out of bounds (%d)" outside 0 to Count - 1.
    const std::string& operator[](int index) const;
    void Set(int index, std::string text);
    int Add(std::string text);
    void Insert(int index, std::string text);
    void Delete(int index);
    void Clear();
    // Position of the first line equal to the text without regard to case, or -1.
    int IndexOf(std::string_view text) const;

    // The lines, each ended by CR LF. Setting splits at CR LF, LF or CR; a last line without an end
    // still counts, an empty text gives no lines.
    std::string Text() const;
    void SetText(std::string_view text);
    // The lines joined by the delimiter (no quoting), and the reverse.
    std::string DelimitedText(char delimiter) const;
    void SetDelimitedText(std::string_view text, char delimiter);

    void Assign(const TStringList& source);
    const std::vector<std::string>& Lines() const { return lines_; }

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    TNotifyEvent OnChanging;  // before a change (once per update bracket)
    TNotifyEvent OnChange;    // after a change (once per update bracket)

private:
    void Changing();
    void Changed();

    std::vector<std::string> lines_;
    int updateCount_ = 0;
    bool changingSent_ = false;
    bool pendingChange_ = false;
};

}  // namespace platform
