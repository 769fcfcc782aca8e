/*
 * Joins a trip's name, a date and the header texts into one footer line, and turns the local date
 * into a day number.
 */
#include "app/printing/print_footer.h"

#include <QDate>

#include "platform/data/date_time.h"

namespace marketly {

std::string PrintFooterText(const std::optional<std::string>& trip, std::optional<int32_t> tripDate,
                            const std::array<std::string, 5>& headerTexts, int32_t today) {
    // Only a missing trip gives "Untitled"; an empty name stays empty.
    std::string text = trip ? *trip : "Untitled";
    text += " - ";
    text += platform::DateToStr(tripDate ? *tripDate : today);
    for (const std::string& header : headerTexts) text += "     " + header;
    return text;
}

int32_t TodayDayNumber() {
    const QDate today = QDate::currentDate();
    return platform::EncodeDate(today.year(), today.month(), today.day());
}

}  // namespace marketly
