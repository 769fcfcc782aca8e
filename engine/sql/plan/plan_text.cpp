/*
 * Builds the text pieces of execution plans. The functions share no state and can be called in any
 * order. The wrapping does the real work: one pass over the text tracks quotes and the last place
 * a cut may fall, and moves a finished line to the result at each cut.
 */
#include "engine/sql/plan/plan_text.h"

#include <cstdio>

namespace korvel {

namespace {

constexpr std::string_view kBreakText = "\r\n";

bool IsBreakCharacter(char c) { return c == ' ' || c == ',' || c == '-' || c == '\r' || c == '\n'; }
bool IsQuote(char c) { return c == '\'' || c == '"'; }

}  // namespace

std::string WrapPlanText(std::string_view line) {
    // Positions count from 1 as the columns do; linePos is where the line being built starts, breakPos
    // the last break character met on it.
    const size_t length = line.size();
    std::string result;
    size_t pos = 1;
    size_t linePos = 1;
    size_t breakPos = 0;
    size_t column = 1;
    char quote = ' ';
    bool existingBreak = false;
    auto at = [&line](size_t position) { return line[position - 1]; };
    while (pos <= length) {
        const char current = at(pos);
        if (current == kBreakText[0]) {
            if (quote == ' ') {
                // A CR without its LF passes as ordinary text. For a CR LF, pos moves on to the
                // LF, so the cut below ends the line after both characters.
                existingBreak = line.substr(pos - 1, kBreakText.size()) == kBreakText;
                if (existingBreak) {
                    pos += kBreakText.size() - 1;
                    breakPos = pos;
                }
            }
        } else if (IsBreakCharacter(current)) {
            if (quote == ' ') breakPos = pos;
        } else if (IsQuote(current)) {
            // Only the quote character that opened a text closes it; the other kind inside it is
            // plain text. While a quote stays open no cut is made.
            if (current == quote) {
                quote = ' ';
            } else if (quote == ' ') {
                quote = current;
            }
        }
        ++pos;
        ++column;
        // Right after a cut breakPos equals linePos, so the strict comparison waits for a break
        // character met on the new line.
        if (!IsQuote(quote) && (existingBreak || (column > kPlanLineLength && breakPos > linePos))) {
            // With the last blank at 75 and 80 characters read, pos is 81 and column becomes 6:
            // five characters are already on the new line.
            column = pos - breakPos;
            result.append(line.substr(linePos - 1, breakPos - linePos + 1));
            // Break characters right after the cut do not start the next cut; they stay on the next line.
            if (!IsQuote(current)) {
                while (pos <= length) {
                    if (IsBreakCharacter(at(pos))) {
                        ++pos;
                    } else if (line.substr(pos - 1, kBreakText.size()) == kBreakText) {
                        pos += kBreakText.size();
                    } else {
                        break;
                    }
                }
            }
            // An existing CR LF was copied with its line, since breakPos stood on the LF.
            if (!existingBreak && pos < length) result.append(kBreakText);
            ++breakPos;
            linePos = breakPos;
            existingBreak = false;
        }
    }
    if (linePos <= length) result.append(line.substr(linePos - 1));
    return result;
}

std::string EqualsRule() { return std::string(kPlanLineLength, '='); }

std::string DashRule() { return std::string(kPlanLineLength, '-'); }

std::string TitleRule(std::string_view title) { return std::string(title.size(), '-'); }

std::vector<std::string> ConditionNotes(bool textSearch, bool hasNot) {
    std::vector<std::string> notes;
    if (textSearch) {
        notes.push_back(
            "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
            "I/O "
            "costs");
    }
    if (hasNot) {
        notes.push_back(
            "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
            "the "
            "need for an additional record scan to remove deleted records");
    }
    return notes;
}

// Any level other than 1 and 2 reads as un-optimized, not just 0.
std::string OptimizationLevelText(uint8_t level) {
    switch (level) {
        case 2:
            return "OPTIMIZED";
        case 1:
            return "PARTIALLY-OPTIMIZED";
        default:
            return "UN-OPTIMIZED";
    }
}

std::string PlanSecondsText(double seconds) {
    char text[64];
    // Trailing zeros and binary noise drop out: 2.0 gives 2, and 0.30000000000000004 gives 0.3.
    std::snprintf(text, sizeof(text), "%.15g", seconds);
    return text;
}

}  // namespace korvel
