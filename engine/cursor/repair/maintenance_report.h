// What verify, repair and upgrade report: the stepped progress of each step
// (a percent is reported when it grew by at least the session's progress
// step since the last report; a step starts with 0 and ends with 100), the
// date and time of their start and end lines, and how a line names a
// record.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/display_format.h"
#include "engine/storage/values/field_types.h"
#include "platform/locale/format_settings.h"

namespace korvel {

// The current date and time as the platform writes it by default: the
// short date and the long time of the process's regional settings.
inline std::string CurrentDateTimeText() {
    const double now = CurrentLocalDateTime();
    const double day = std::floor(now);
    const auto date = static_cast<int32_t>(day) + kDayNumber18991230;
    const auto time = static_cast<int32_t>(std::lround((now - day) * 86400000.0)) % 86400000;
    const platform::TFormatSettings& settings = platform::FormatSettings();
    return FormatDateTimeText(settings.ShortDateFormat + " " + settings.LongTimeFormat, date, time, settings);
}

// "n (logical record ID of id)", as the lines about one record end.
inline std::string RecordText(int32_t number, uint32_t id) {
    return std::to_string(number) + " (logical record ID of " + std::to_string(id) + ")";
}

class TStepMeter {
public:
    TStepMeter(TDataCursor& cursor, std::string text)
        : cursor_(cursor),
          text_(std::move(text)),
          step_(cursor.Directory().Session().GetProgressPercentStep()) {
        cursor_.DoSteppedProgress(text_, 0);
    }
    // done of total items are finished.
    void Report(int64_t done, int64_t total) {
        if (total <= 0) return;
        const auto percent = static_cast<int32_t>(std::clamp<int64_t>(done * 100 / total, 0, 100));
        if (percent < last_ + step_) return;
        last_ = percent;
        cursor_.DoSteppedProgress(text_, percent);
    }
    void Finish() {
        if (last_ == 100) return;
        last_ = 100;
        cursor_.DoSteppedProgress(text_, 100);
    }

private:
    TDataCursor& cursor_;
    std::string text_;
    int32_t step_;
    int32_t last_ = 0;
};

}  // namespace korvel
