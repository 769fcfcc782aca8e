/*
 * Keeps characters one by one, so signs and commas vanish: "-1,5" gives "15".
 */
#include "app/core/number_text.h"

namespace marketly {

std::string CleanNumberText(std::string_view text) {
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '.') kept += c;
    if (kept.empty()) return "1";
    if (kept.back() == '.') kept += '0';
    return kept;
}

}  // namespace marketly
