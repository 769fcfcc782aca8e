/*
 * Converts dates and times between calendar parts, day numbers, milliseconds, the floating value
 * form and text. Calendar arithmetic runs through a pair of functions counting from 1970-01-01,
 * and a fixed offset shifts their result to day numbers. The parsers report bad text by returning
 * false, and the public functions around them raise the error that quotes the caller's text.
 * Formatting ends in one left-to-right scanner that calls itself for the formats held in the
 * settings. No state is kept between calls, but a date typed without a full year depends on the
 * system clock.
 */
#include "platform/data/date_time.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from 1 March, so January and February belong to the year before and a
    // leap day comes last, where it shifts no other month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0 for March,
    // 31 for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself the era is 4 and
    // doe is 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, undoing its steps in reverse order with the same March-based year.
TDateParts CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out so that dividing by 365 gives the year of the era. The last term
    // matters only on the era's final day: 146096 is reduced to 145999 and stays in year 399
    // instead of reaching 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: day 30 of the March-based year gives 152 / 153 = 0, March, and
    // day 31 gives 157 / 153 = 1, April.
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// Day number of 1970-01-01.
constexpr int64_t kDayNumber19700101 = 719163;

int CurrentYear() {
    // The system clock counts in UTC, so the year changes at midnight UTC.
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return CivilFromDays(today.time_since_epoch().count()).year;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The order of day, month and year in a date format, as the letters 'D', 'M', 'Y'.
std::string DateOrder(const std::string& format) {
    std::string order;
    for (char c : format) {
        const char u = AsciiUpperCase(c);
        // Only the first occurrence of each letter counts, so "dd/mm/yyyy" gives "DMY".
        if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    // The result has exactly three different letters in either case. ParseDate relies on that when
    // it erases the 'Y' and indexes by number position.
    return order.size() == 3 ? order : "MDY";
}

// Collects the numbers first and gives them a meaning afterwards, because the order depends on how
// many there are. The result is written only on success.
bool ParseDate(std::string_view text, const TFormatSettings& settings, int32_t& result) {
    std::vector<int> numbers;
    std::vector<int> widths;
    size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) return false;
        int value = 0;
        int width = 0;
        while (i < text.size() && IsDigit(text[i])) {
            // A fifth digit fails the parse, which also keeps the value far from overflow.
            if (width == 4) return false;
            value = value * 10 + (text[i++] - '0');
            ++width;
        }
        numbers.push_back(value);
        widths.push_back(width);
        if (i < text.size()) {
            // A separator must be followed by something, so "1/2/" fails here; "1//2" fails at the
            // digit test of the next round.
            if (text[i] != settings.DateSeparator || i + 1 == text.size()) return false;
            ++i;
        }
    }
    if (numbers.size() < 2 || numbers.size() > 3) return false;
    std::string order = DateOrder(settings.ShortDateFormat);
    int year = 0;
    int month = 0;
    int day = 0;
    int yearWidth = 4;
    // Without a year the other two keep their relative order: "YMD" becomes "MD".
    if (numbers.size() == 2) order.erase(order.find('Y'), 1);
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (order[k] == 'D') day = numbers[k];
        if (order[k] == 'M') month = numbers[k];
        if (order[k] == 'Y') {
            year = numbers[k];
            yearWidth = widths[k];
        }
    }
    if (numbers.size() == 2) {
        year = CurrentYear();
    } else if (yearWidth <= 2) {
        const int current = CurrentYear();
        const int window = settings.TwoDigitYearCenturyWindow;
        // With current year 2024 and a window of 50 the threshold is 1974: 74 becomes 1974, while
        // 73 becomes 1973, falls below and moves to 2073. A window of 0 keeps the year in the
        // current century.
        int threshold = current - window;
        year += threshold / 100 * 100;
        if (window > 0 && year < threshold) year += 100;
    }
    // Tested before encoding so that a date such as 30 February returns false instead of raising
    // EncodeDate's error.
    if (!IsValidDate(year, month, day)) return false;
    result = EncodeDate(year, month, day);
    return true;
}

bool ParseTime(std::string_view text, const TFormatSettings& settings, int32_t& result) {
    // The AM/PM marker, at the end.
    int half = 0;  // 0 none, 1 AM, 2 PM
    // An empty marker would match the end of any text, so the English ones stand in for it.
    const std::string markers[] = {settings.TimeAMString.empty() ? std::string("AM") : settings.TimeAMString,
                                   settings.TimePMString.empty() ? std::string("PM") : settings.TimePMString};
    for (int pass = 0; pass < 2 && half == 0; ++pass) {
        const std::string_view m = markers[pass];
        // The length test comes first because the subtraction is unsigned. The suffix is as long
        // as the marker, so a prefix match means equality. Trimming accepts "3:15 PM" as well as
        // "3:15PM".
        if (text.size() >= m.size() && StartsWithIgnoringAsciiCase(text.substr(text.size() - m.size()), m)) {
            half = pass + 1;
            text = TrimWhiteSpace(text.substr(0, text.size() - m.size()));
        }
    }
    int parts[3] = {0, 0, 0};
    int count = 0;
    int msec = 0;
    size_t i = 0;
    while (i < text.size()) {
        // A fourth number is refused here, before it could be stored past the end of parts.
        if (!IsDigit(text[i]) || count == 3) return false;
        int value = 0;
        int width = 0;
        while (i < text.size() && IsDigit(text[i])) {
            if (width == 2) return false;
            value = value * 10 + (text[i++] - '0');
            ++width;
        }
        parts[count++] = value;
        if (i == text.size()) break;
        // A fraction is accepted only after the seconds, and the full stop works whatever the
        // settings' decimal separator is.
        if (count == 3 && (text[i] == settings.DecimalSeparator || text[i] == '.')) {
            ++i;
            int width3 = 0;
            while (i < text.size() && IsDigit(text[i]) && width3 < 3) {
                msec = msec * 10 + (text[i++] - '0');
                ++width3;
            }
            // Fails when no digit follows the separator, or when a fourth digit or other text
            // remains. Shorter fractions are then scaled to milliseconds: ".5" is read as 5 and
            // becomes 500.
            if (width3 == 0 || i != text.size()) return false;
            while (width3++ < 3) msec *= 10;
            break;
        }
        if (text[i] != settings.TimeSeparator || i + 1 == text.size()) return false;
        ++i;
    }
    // Reached with no number when the text is empty or holds only a marker.
    if (count == 0) return false;
    int hour = parts[0];
    if (half != 0) {
        if (hour < 1 || hour > 12) return false;
        // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12 and
        // 3 PM is 15.
        hour = hour % 12 + (half == 2 ? 12 : 0);
    }
    if (hour > 23 || parts[1] > 59 || parts[2] > 59) return false;
    result = EncodeTime(hour, parts[1], parts[2], msec);
    return true;
}

// Pads with zeros on the left but never cuts: a number longer than the width comes out whole.
std::string Pad(int value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

// Length of the run of the same letter (case-insensitive) at format[i].
size_t RunLength(std::string_view format, size_t i) {
    // The caller must pass an index inside the format, since the character there is counted
    // unseen.
    size_t n = 1;
    while (i + n < format.size() && AsciiUpperCase(format[i + n]) == AsciiUpperCase(format[i])) ++n;
    return n;
}

void AppendFormatted(std::string& out, std::string_view format, TTimeStamp stamp,
                     const TFormatSettings& settings, int depth);

// The token's length tells the three forms apart. The two with a slash copy their letters from the
// format itself, so "AM/PM" prints capitals and "am/pm" small letters; only "ampm" uses the
// settings' strings.
void AppendTwelveHourMarker(std::string& out, std::string_view token, int hour, const TFormatSettings& s) {
    const bool pm = hour >= 12;
    if (token.size() == 5) {  // am/pm
        const std::string_view letters = pm ? token.substr(3, 2) : token.substr(0, 2);
        out += letters;
    } else if (token.size() == 3) {  // a/p
        out += pm ? token[2] : token[0];
    } else {  // ampm
        out += pm ? s.TimePMString : s.TimeAMString;
    }
}

bool HasTwelveHourMarker(std::string_view format) {
    for (size_t i = 0; i < format.size(); ++i) {
        if (StartsWithIgnoringAsciiCase(format.substr(i), "am/pm") ||
            StartsWithIgnoringAsciiCase(format.substr(i), "a/p") ||
            StartsWithIgnoringAsciiCase(format.substr(i), "ampm")) {
            return true;
        }
    }
    return false;
}

// Each round consumes one quoted text, marker, specifier or literal character and appends its
// output. Decoding comes first, so an invalid date or time raises an error before this call
// appends anything.
void AppendFormatted(std::string& out, std::string_view format, TTimeStamp stamp,
                     const TFormatSettings& settings, int depth) {
    // The caller's format runs at depth 0 and formats from the settings at 1 and 2; anything
    // deeper adds nothing.
    if (depth > 2) return;  // the nested short and long formats cannot loop for ever
    const TDateParts date = DecodeDate(stamp.date);
    const TTimeParts time = DecodeTime(stamp.time);
    // Found out in advance because the marker usually follows the hour it affects, as in "h:nn
    // am/pm". A nested format is examined on its own.
    const bool twelveHour = HasTwelveHourMarker(format);
    bool lastWasHour = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char u = AsciiUpperCase(c);
        const size_t run = RunLength(format, i);
        bool hour = false;
        // Quotes of one kind may enclose the other, and an unclosed quote takes the rest of the
        // format. The jump past the end of the loop leaves lastWasHour alone, so "hh'h'mm" still
        // prints minutes.
        if (c == '"' || c == '\'') {
            const size_t end = format.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out += format.substr(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        // The markers are tested before the switch, which would otherwise copy the 'a' and read
        // the 'm' as a month.
        if (StartsWithIgnoringAsciiCase(format.substr(i), "am/pm")) {
            AppendTwelveHourMarker(out, format.substr(i, 5), time.hour, settings);
            i += 5;
            continue;
        }
        if (StartsWithIgnoringAsciiCase(format.substr(i), "a/p")) {
            AppendTwelveHourMarker(out, format.substr(i, 3), time.hour, settings);
            i += 3;
            continue;
        }
        if (StartsWithIgnoringAsciiCase(format.substr(i), "ampm")) {
            AppendTwelveHourMarker(out, format.substr(i, 4), time.hour, settings);
            i += 4;
            continue;
        }
        // The number of format characters consumed. Cases with a longest form lower it, so the
        // remainder starts a new specifier: "hhh" is read as "hh" and then "h".
        size_t used = run;
        switch (u) {
            case 'D':
                if (run == 1) out += std::to_string(date.day);
                if (run == 2) out += Pad(date.day, 2);
                // DayOfWeek counts from 1 for Sunday and the name arrays from 0, hence the
                // subtraction.
                if (run == 3) out += settings.ShortDayNames[static_cast<size_t>(DayOfWeek(stamp.date) - 1)];
                if (run == 4) out += settings.LongDayNames[static_cast<size_t>(DayOfWeek(stamp.date) - 1)];
                if (run == 5) AppendFormatted(out, settings.ShortDateFormat, stamp, settings, depth + 1);
                if (run >= 6) {
                    used = 6;
                    AppendFormatted(out, settings.LongDateFormat, stamp, settings, depth + 1);
                }
                break;
            case 'M':
                // One or two letters after an hour mean minutes, as in "hh:mm"; three or more are
                // a month name even there.
                if (lastWasHour && run <= 2) {
                    out += run == 1 ? std::to_string(time.minute) : Pad(time.minute, 2);
                } else {
                    if (run == 1) out += std::to_string(date.month);
                    if (run == 2) out += Pad(date.month, 2);
                    if (run == 3) out += settings.ShortMonthNames[static_cast<size_t>(date.month - 1)];
                    if (run >= 4) {
                        used = 4;
                        out += settings.LongMonthNames[static_cast<size_t>(date.month - 1)];
                    }
                }
                break;
            case 'Y':
                out += run <= 2 ? Pad(date.year % 100, 2) : Pad(date.year, 4);
                break;
            case 'H': {
                int h = time.hour;
                // On the twelve-hour clock 0 and 12 both show as 12, and 13 shows as 1.
                if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
                used = run > 2 ? 2 : run;
                out += used == 1 ? std::to_string(h) : Pad(h, 2);
                hour = true;
                break;
            }
            case 'N':
                used = run > 2 ? 2 : run;
                out += used == 1 ? std::to_string(time.minute) : Pad(time.minute, 2);
                break;
            case 'S':
                used = run > 2 ? 2 : run;
                out += used == 1 ? std::to_string(time.second) : Pad(time.second, 2);
                break;
            case 'Z':
                used = run >= 3 ? 3 : 1;
                out += used == 1 ? std::to_string(time.msec) : Pad(time.msec, 3);
                break;
            case 'T':
                used = run >= 2 ? 2 : 1;
                AppendFormatted(out, used == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat, stamp,
                                settings, depth + 1);
                break;
            case 'C':
                used = 1;
                AppendFormatted(out, settings.ShortDateFormat, stamp, settings, depth + 1);
                if (stamp.time != 0) {
                    out += ' ';
                    AppendFormatted(out, settings.LongTimeFormat, stamp, settings, depth + 1);
                }
                break;
            case '/':
                used = 1;
                out += settings.DateSeparator;
                break;
            case ':':
                used = 1;
                out += settings.TimeSeparator;
                break;
            default:
                used = 1;
                out += c;
                if (c == ' ' || c == '.') hour = lastWasHour;  // "hh mm" and "hh.mm" still mean minutes
                break;
        }
        // An hour is remembered across colons, spaces and full stops and forgotten at other
        // characters that reach this line. In "hh:nn mm" the minutes clear it, so "mm" is the
        // month.
        if (u != 'M') lastWasHour = hour || (lastWasHour && (u == ':' || c == ' ' || c == '.'));
        // An 'm' uses the hour up: in "hh:mm mm" the first pair prints minutes and the second the
        // month.
        if (u == 'M') lastWasHour = false;
        i += used;
    }
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
    // The month must be in range before it indexes the table below.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int32_t EncodeDate(int year, int month, int day) {
    if (!IsValidDate(year, month, day)) throw EConvertError("Invalid argument to date encode");
    // 0001-01-01 lies 719162 days before 1970-01-01, so it becomes -719162 + 719163 = 1.
    return static_cast<int32_t>(DaysFromCivil(year, month, day) + kDayNumber19700101);
}

TDateParts DecodeDate(int32_t dayNumber) {
    if (dayNumber < kMinDayNumber || dayNumber > kMaxDayNumber) {
        throw EConvertError("Invalid day number " + std::to_string(dayNumber));
    }
    return CivilFromDays(dayNumber - kDayNumber19700101);
}

int32_t EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999) {
        throw EConvertError("Invalid argument to time encode");
    }
    // 13:05:00.250 gives 785 minutes, 47100 seconds and 47,100,250 milliseconds. The largest
    // result is 86,399,999, one below kMSecsPerDay.
    return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

TTimeParts DecodeTime(int32_t msecs) {
    if (msecs < 0 || msecs >= kMSecsPerDay) throw EConvertError("Invalid time " + std::to_string(msecs));
    // Each part is the total in its own unit, reduced by the next larger one: 47,100,250 gives 13
    // hours, 785 % 60 = 5 minutes, 47100 % 60 = 0 seconds and 250 milliseconds.
    return {msecs / 3'600'000, msecs / 60'000 % 60, msecs / 1000 % 60, msecs % 1000};
}

// Does no range check. Multiples of 7 are Sundays; 730120 leaves 6 and gives 7, a Saturday. The
// second reduction keeps the result within 1 to 7 for negative numbers too.
int DayOfWeek(int32_t dayNumber) {
    // Day 1 (0001-01-01) was a Monday.
    return static_cast<int>((dayNumber % 7 + 7) % 7) + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // A coarse limit that keeps the conversions below within their integer types; the exact range
    // is tested at the end.
    if (!std::isfinite(value) || std::fabs(value) > 4.0e6) throw EConvertError("Invalid date and time value");
    const double days = std::trunc(value);
    int64_t date = static_cast<int64_t>(days) + kDayNumber18991230;
    // The absolute value makes the fraction count forward from midnight on both sides of zero:
    // -1.25 has day -1 and 0.25 of a day, 21,600,000 milliseconds or 06:00.
    int64_t time = std::llround(std::fabs(value - days) * kMSecsPerDay);
    if (time >= kMSecsPerDay) {
        // A fraction within half a millisecond of the next midnight is that midnight.
        time -= kMSecsPerDay;
        date += 1;
    }
    // Tested after the rounding, which may have carried the last valid day past the limit.
    if (date < kMinDayNumber || date > kMaxDayNumber) throw EConvertError("Date and time value out of range");
    return {static_cast<int32_t>(date), static_cast<int32_t>(time)};
}

TDateTime TimeStampToDateTime(TTimeStamp stamp) {
    const double days = static_cast<double>(stamp.date - kDayNumber18991230);
    const double fraction = static_cast<double>(stamp.time) / kMSecsPerDay;
    // Mirrors DateTimeToTimeStamp: before day zero the time is subtracted, so day 693593 at 06:00
    // gives -1 - 0.25 = -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

double TimeStampToMSecs(TTimeStamp stamp) {
    // The largest valid stamp is about 3.2e14 milliseconds, well below 2^53, so the double holds
    // it exactly.
    return static_cast<double>(stamp.date) * kMSecsPerDay + static_cast<double>(stamp.time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    // The lowest accepted value is 86,400,000, midnight of day 1, because day numbers start at 1
    // and not at 0.
    if (!std::isfinite(msecs) || msecs < static_cast<double>(kMinDayNumber) * kMSecsPerDay ||
        msecs >= (static_cast<double>(kMaxDayNumber) + 1) * kMSecsPerDay) {
        throw EConvertError("Invalid timestamp");
    }
    const int64_t whole = std::llround(msecs);
    return {static_cast<int32_t>(whole / kMSecsPerDay), static_cast<int32_t>(whole % kMSecsPerDay)};
}

int32_t StrToDate(std::string_view text, const TFormatSettings& settings) {
    int32_t result = 0;
    if (!ParseDate(TrimWhiteSpace(text), settings, result)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid date");
    }
    return result;
}

int32_t StrToTime(std::string_view text, const TFormatSettings& settings) {
    int32_t result = 0;
    if (!ParseTime(TrimWhiteSpace(text), settings, result)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid time");
    }
    return result;
}

// Splits at the first blank, so a blank before an AM/PM marker stays in the time part. With no
// blank the whole text is the date and the time stays at midnight.
TTimeStamp StrToDateTime(std::string_view text, const TFormatSettings& settings) {
    const std::string_view trimmed = TrimWhiteSpace(text);
    const size_t blank = trimmed.find(' ');
    TTimeStamp stamp;
    bool ok = ParseDate(trimmed.substr(0, blank), settings, stamp.date);
    if (ok && blank != std::string_view::npos)
        ok = ParseTime(TrimWhiteSpace(trimmed.substr(blank)), settings, stamp.time);
    if (!ok) throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    return stamp;
}

std::string FormatDateTime(std::string_view format, TTimeStamp stamp, const TFormatSettings& settings) {
    std::string out;
    // An empty format stands for "c".
    AppendFormatted(out, format.empty() ? std::string_view("c") : format, stamp, settings, 0);
    return out;
}

std::string DateToStr(int32_t dayNumber, const TFormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat, {dayNumber, 0}, settings);
}

std::string TimeToStr(int32_t msecs, const TFormatSettings& settings) {
    // The formatter decodes the date as well, so a valid day has to go with the time; this one is
    // day zero of TDateTime.
    return FormatDateTime(settings.LongTimeFormat, {kDayNumber18991230, msecs}, settings);
}

std::string DateTimeToStr(TTimeStamp stamp, const TFormatSettings& settings) {
    return FormatDateTime("c", stamp, settings);
}

}  // namespace platform
