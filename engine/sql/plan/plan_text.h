// The fixed pieces of execution plans: the line wrapping every plan entry goes through, the rules,
// the words for optimisation levels, and the number forms. The engine's steps that decide how rows
// are found write their sentences through TQueryStatement::AddPlanLine, which wraps them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Plan entries are cut to lines of this many columns.
constexpr size_t kPlanLineLength = 80;

// The text with CR LF inserted where a line passes 80 columns: after the last blank, comma, hyphen,
// CR or LF met on the line (the character stays at the end of the line), unless a CR LF already
// follows there. A line without such a character runs on until one comes; text between single or
// double quotes is never cut, and an existing CR LF ends a line.
std::string WrapPlanText(std::string_view text);

// 80 "=" and 80 "-".
std::string EqualsRule();
std::string DashRule();
// A line of "-" as long as the title.
std::string TitleRule(std::string_view title);
// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED" for levels 0, 1, 2.
std::string OptimizationLevelText(uint8_t level);
// The notes written before a condition that holds TEXTSEARCH() or NOT, in that order.
std::vector<std::string> ConditionNotes(bool textSearch, bool hasNot);
// The shortest general decimal form of the seconds, up to 15 significant digits, "." as decimal point.
std::string PlanSecondsText(double seconds);

}  // namespace korvel
