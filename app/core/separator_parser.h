// Splits a text at a separator into a list of items: the sort dialogs read
// stored sort orders through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marketly {

class TParser {
public:
    // The separator; an empty one is never found, so a split gives the whole
    // text as one item.
    std::string DividingString;
    // Whether the separator is matched with regard to case; without it both
    // texts are compared with the ASCII letters a to z upper-cased.
    bool CaseSensitive = false;

    // Replaces the items by the pieces of the text. Empty pieces inside the
    // text stay; a text ending in the separator gives no empty last item.
    void SplitText(std::string_view text);

    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

}  // namespace marketly
