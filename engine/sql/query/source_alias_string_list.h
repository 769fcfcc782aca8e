// TSourceAliasStringList: a list of table correlation names kept and searched without regard to
// letter case (CompareShortText). Execution plans use it to name the tables of a statement.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TSourceAliasStringList {
public:
    // With duplicates allowed, Find answers the lowest index among equal entries.
    explicit TSourceAliasStringList(bool duplicatesAllowed = false) : duplicatesAllowed_(duplicatesAllowed) {}

    // Both texts taken as short strings (at most 255 characters) and compared ignoring case: -1, 0, 1.
    static int CompareAliases(std::string_view a, std::string_view b);

    // Appends without keeping the order; Sort puts the list in order again.
    void Add(std::string_view name) { names_.emplace_back(name); }
    void Sort();
    // Binary search of the sorted list: true when the name is present; index is where it is (the lowest
    // equal entry when duplicates are allowed) or where it would be inserted.
    bool Find(std::string_view name, size_t& index) const;

    size_t Count() const { return names_.size(); }
    const std::string& operator[](size_t i) const { return names_[i]; }

private:
    std::vector<std::string> names_;
    bool duplicatesAllowed_;
};

}  // namespace korvel
