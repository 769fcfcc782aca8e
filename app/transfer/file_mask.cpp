#include "app/transfer/file_mask.h"

#include <string>

namespace marketly {

bool MatchesMask(std::string_view utf8Name, std::string_view utf8Mask) {
    if (utf8Mask == "*.*") return true;
    const std::string name = FoldFileName(utf8Name);
    const std::string mask = FoldFileName(utf8Mask);
    // Greedy match with one back-track point: the last "*" seen and the name
    // position it has taken up to. Linear in practice, never exponential.
    size_t n = 0, m = 0;
    size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

bool MatchesAnyMask(std::string_view name, const std::vector<std::string_view>& masks) {
    for (std::string_view mask : masks) {
        if (MatchesMask(name, mask)) return true;
    }
    return false;
}

}  // namespace marketly
