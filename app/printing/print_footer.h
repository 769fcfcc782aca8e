// The footer line of a printed shopping list: the trip's name ("Untitled"
// without one), " - ", the trip's date in the short date format (today's
// without one), then each of the list's five header texts ("No. Items ...",
// "Price ...", "Tax ...", "Discount ...", "Total ...") after five blanks.
// Texts are Windows-1252.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace marketly {

std::string PrintFooterText(const std::optional<std::string>& trip, std::optional<int32_t> tripDate,
                            const std::array<std::string, 5>& headerTexts, int32_t today);

// Today's day number by the local clock.
int32_t TodayDayNumber();

}  // namespace marketly
