/*
 * Turns stored dates, times and timestamps into text and back, driven by format strings with
 * letters such as d, m, y, h and s. The writing side walks the format token by token and looks
 * ahead to settle the 12-hour clock and whether an m means minutes. The reading side first reduces
 * a format to an order of letters and one separator, then cuts the text into pieces to match.
 * Those readers report failure as an empty optional, which the parse functions raise as a
 * conversion error and the locale checks return as false. The two buffer functions work in place,
 * so they take their input out before writing the result.
 */
#include "engine/storage/values/display_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/date_routines.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_text.h"

namespace korvel {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the text is upper-cased, so the word must be given in capitals. The position must not lie
// past the end of the text, because the unsigned subtraction would wrap.
bool StartsWithIgnoringCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (Upper(text[at + i]) != word[i]) return false;
    }
    return true;
}

// Texts and formats are short strings that end at their first zero byte.
std::string_view ShortText(std::string_view text) {
    // The result is a view into the caller's characters, so it lives no longer than they do.
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    return text.substr(0, std::min(text.size(), kMaxValueTextLength));
}

// ---- Writer ----

void AppendNumber(std::string& out, int value, int minimumDigits) {
    // 16 characters hold any 32-bit number with its sign.
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<int>(end - digits);
    if (length < minimumDigits) out.append(static_cast<size_t>(minimumDigits - length), '0');
    out.append(digits, static_cast<size_t>(length));
}

// Length of the AM/PM marker at the position (am/pm, ampm, a/p in any case), 0 when there is none.
size_t MarkerLength(std::string_view format, size_t at) {
    // FormatWith tells the three markers apart by these lengths, so they must stay different.
    if (StartsWithIgnoringCase(format, at, "AM/PM")) return 5;
    if (StartsWithIgnoringCase(format, at, "AMPM")) return 4;
    if (StartsWithIgnoringCase(format, at, "A/P")) return 3;
    return 0;
}

// Whether the format writes the hour on the 12-hour clock: it holds a marker outside quoted text.
bool HasMarker(std::string_view format) {
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '\'' || format[i] == '"') {
            const size_t close = format.find(format[i], i + 1);
            // A quote that is never closed quotes the rest of the format, so no marker can follow.
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (MarkerLength(format, i) != 0) {
            return true;
        }
    }
    return false;
}

// The next letter of the format after the position, outside quoted text; 0 when there is none.
char NextLetter(std::string_view format, size_t from) {
    // FormatWith uses this to read the m of "mm:ss" as minutes: the colon is skipped and the next
    // letter is S.
    for (size_t i = from; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos) return 0;
            i = close;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return Upper(c);
        }
    }
    return 0;
}

// Expects a date and time the caller has checked: a date that cannot be decoded is written as 30
// December 1899 and such a time as the default clock time. The separators are parameters because
// one caller wants the user's characters and the other wants '/' and ':' kept as they stand.
std::string FormatWith(std::string_view format, int32_t date, int32_t time,
                       const platform::TFormatSettings& names, char dateSeparator, char timeSeparator) {
    const TCivilDate civil = DecodeDate(date).value_or(TCivilDate{1899, 12, 30});
    const TClockTime clock = DecodeTime(time).value_or(TClockTime{});
    // The marker may stand after the hour, as in "hh:mm am/pm", so the whole format is searched
    // before the first hour is written.
    const bool twelveHour = HasMarker(format);
    const bool pm = clock.hour >= 12;
    std::string out;
    // True from an hour token until the next date or time letter or marker. Separators, quoted
    // text and other characters leave it set, so the mm of "hh:mm" is still seen as minutes.
    bool afterHour = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            // Without a closing quote the rest of the format is literal; i then ends one past the
            // size, which still stops the loop.
            const size_t end = close == std::string_view::npos ? format.size() : close;
            out.append(format.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // Markers are tested before letter runs; otherwise the M of "AM/PM" would be written as a
        // month or minute.
        if (const size_t marker = MarkerLength(format, i); marker != 0) {
            if (marker == 4) {
                // The "ampm" form writes the user's own AM or PM text, while the other two copy
                // letters from the format and so keep its case: "am/pm" in the afternoon gives
                // "pm".
                out += pm ? names.TimePMString : names.TimeAMString;
            } else if (marker == 5) {
                out.append(format.substr(pm ? i + 3 : i, 2));
            } else {
                out += format[pm ? i + 2 : i];
            }
            afterHour = false;
            i += marker;
            continue;
        }
        const char letter = Upper(c);
        size_t run = 1;
        while (i + run < format.size() && Upper(format[i + run]) == letter) ++run;
        const bool isLetterToken = letter == 'D' || letter == 'M' || letter == 'Y' || letter == 'H' ||
                                   letter == 'N' || letter == 'S' || letter == 'Z';
        // Other characters are copied one at a time, not as a run, and leave afterHour as it is.
        if (!isLetterToken) {
            if (c == '/')
                out += dateSeparator;
            else if (c == ':')
                out += timeSeparator;
            else
                out += c;
            ++i;
            continue;
        }
        switch (letter) {
            case 'D':
                if (run <= 2)
                    AppendNumber(out, civil.day, static_cast<int>(run));
                else {
                    // IsoDayOfWeek counts Monday 1 to Sunday 7; the remainder moves Sunday to 0,
                    // the first entry of the name arrays.
                    const int weekday = IsoDayOfWeek(date) % 7;  // Sunday first
                    out += run == 3 ? names.ShortDayNames[weekday] : names.LongDayNames[weekday];
                }
                break;
            case 'M':
                // An m or mm means minutes right after an hour or right before seconds, otherwise
                // the month. "hh:mm" and "mm:ss" give minutes, "dd/mm" gives the month; three or
                // more letters give a month name even after an hour.
                if (run <= 2 && (afterHour || NextLetter(format, i + run) == 'S')) {
                    AppendNumber(out, clock.minute, static_cast<int>(run));
                } else if (run <= 2) {
                    AppendNumber(out, civil.month, static_cast<int>(run));
                } else {
                    out += run == 3 ? names.ShortMonthNames[civil.month - 1]
                                    : names.LongMonthNames[civil.month - 1];
                }
                break;
            case 'Y':
                // One or two letters give two digits, so 2005 becomes "05"; longer runs give at
                // least four.
                if (run <= 2)
                    AppendNumber(out, civil.year % 100, 2);
                else
                    AppendNumber(out, civil.year, 4);
                break;
            case 'H': {
                int hour = clock.hour;
                // On the 12-hour clock 0 and 12 are both written as 12, and 13 as 1.
                if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
                AppendNumber(out, hour, std::min<int>(static_cast<int>(run), 2));
                break;
            }
            case 'N':
                AppendNumber(out, clock.minute, std::min<int>(static_cast<int>(run), 2));
                break;
            case 'S':
                AppendNumber(out, clock.second, std::min<int>(static_cast<int>(run), 2));
                break;
            default:  // Z
                // A single z writes the milliseconds unpadded, 7 as "7"; a longer run gives "007".
                AppendNumber(out, clock.msec, run == 1 ? 1 : 3);
                break;
        }
        afterHour = letter == 'H';
        i += run;
    }
    return out;
}

// ---- Readers ----

// Cuts the next piece of the text at the separator (none when sep is 0), else, when asked, before the
// first '.', else takes the whole rest.
std::string_view NextPiece(std::string_view& rest, char separator, bool cutAtPoint) {
    // The point is tried only once no separator is left: "12:30:45.123" is cut into 12, 30, 45 and
    // 123. When the text is used up, further calls return empty pieces.
    size_t cut = separator != 0 ? rest.find(separator) : std::string_view::npos;
    if (cut == std::string_view::npos && cutAtPoint) cut = rest.find('.');
    if (cut == std::string_view::npos) {
        const std::string_view piece = rest;
        rest = {};
        return piece;
    }
    const std::string_view piece = rest.substr(0, cut);
    rest.remove_prefix(cut + 1);
    return piece;
}

// Leading blanks, one optional sign, digits; nothing else, no overflow.
bool ReadPieceInteger(std::string_view text, int& value) {
    const auto parsed = TryTextToLargeInt(text);
    // The text is read in 64 bits first, so a number too large for an int is refused instead of
    // being cut.
    if (!parsed || *parsed < INT32_MIN || *parsed > INT32_MAX) return false;
    value = static_cast<int>(*parsed);
    return true;
}

// The slots of a date format, in the order of its letters, and its separator (0 when it has none).
struct TDateSlots {
    char letters[3] = {0, 0, 0};
    int count = 0;
    char separator = 0;
};

// With the format "dd/mm/yyyy" the slots are D, M, Y and the separator is '/'. The text "05/01/24"
// then gives day 5, month 1 and year 24, which in 2024 with a window of 50 becomes 2024.
std::optional<int32_t> ReadDateWithFormat(std::string_view text, std::string_view format) {
    TDateSlots slots;
    // Set when a fourth group of letters begins; later date letters are then ignored.
    bool full = false;
    for (const char c : format) {
        const char letter = Upper(c);
        if (letter == 'D' || letter == 'M' || letter == 'Y') {
            if (full) continue;
            // A run of the same letter makes one slot, so "yyyy" and "y" read alike.
            if (slots.count == 0 || letter != slots.letters[slots.count - 1]) {
                if (slots.count == 3)
                    full = true;
                else
                    slots.letters[slots.count++] = letter;
            }
        } else if (c != ' ' && slots.separator == 0) {
            slots.separator = c;
        }
    }
    int day = 0, month = 0, year = 0;
    // Starts at 4 so that a format without a year leaves year 0 outside the two-digit window.
    size_t yearLength = 4;
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        const std::string_view piece = NextPiece(rest, slots.separator, false);
        if (i >= slots.count) continue;
        int value = 0;
        if (!ReadPieceInteger(piece, value)) return std::nullopt;
        switch (slots.letters[i]) {
            case 'D':
                day = value;
                break;
            case 'M':
                month = value;
                break;
            default:
                year = value;
                // The length as written counts, leading zeros included: "0024" stays year 24,
                // while "24" moves into the window.
                yearLength = piece.size();
                break;
        }
    }
    // Only a year of two digits moves into the window: a sign makes no year of the window.
    if (yearLength <= 2 && year >= 0 && year <= 99) year = ExpandTwoDigitYear(year, CurrentYear());
    if (!IsValidDate(year, month, day)) return std::nullopt;
    return EncodeDate(year, month, day);
}

// Removes every occurrence of the two-letter marker (any case) from the piece; whether there was one.
bool RemoveMarker(std::string& piece, std::string_view marker) {
    bool found = false;
    // After a removal the position stays, since the characters that moved up may form another
    // marker.
    for (size_t at = 0; at + 1 < piece.size();) {
        if (Upper(piece[at]) == marker[0] && Upper(piece[at + 1]) == marker[1]) {
            piece.erase(at, 2);
            found = true;
        } else {
            ++at;
        }
    }
    return found;
}

std::optional<int32_t> ReadTimeWithFormat(std::string_view text, std::string_view format) {
    // Empty pieces count as 0 below, so without this test an empty text would read as midnight.
    if (text.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
    char letters[4] = {0, 0, 0, 0};
    int slotCount = 0;
    bool full = false;
    char separator = 0;
    bool twelveHour = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        const char letter = Upper(c);
        // The M of "AM" or "PM" must not become a minute slot. With "hh:mm:ss am/pm" it would take
        // the fourth slot, and the empty fourth piece of "10:30:15 am" would reset the minute to
        // 0.
        const bool afterMarkerLetter = i > 0 && (Upper(format[i - 1]) == 'A' || Upper(format[i - 1]) == 'P');
        if (c == ' ') continue;
        if (letter == 'A' || letter == 'P') {
            if (i + 1 < format.size() && Upper(format[i + 1]) == 'M') twelveHour = true;
        } else if (letter == 'M' && afterMarkerLetter) {
            continue;
        } else if (letter == 'H' || letter == 'M' || letter == 'S' || letter == 'Z') {
            if (full) continue;
            if (slotCount == 0 || letter != letters[slotCount - 1]) {
                if (slotCount == 4)
                    full = true;
                else
                    letters[slotCount++] = letter;
            }
        } else if (separator == 0) {
            separator = c;
        }
    }

    enum class TMarker { None, Am, Pm } marker = TMarker::None;
    int hour = 0, minute = 0, second = 0, msec = 0;
    std::string_view rest = text;
    // Four pieces are taken even when the format has fewer slots, so that a marker in a later
    // piece still counts: with "hh:mm am/pm", "10:30:15 PM" reads as 22:30.
    for (int i = 0; i < 4; ++i) {
        std::string piece(NextPiece(rest, separator, true));
        if (twelveHour) {
            bool removed = false;
            if (RemoveMarker(piece, "AM")) {
                marker = TMarker::Am;
                removed = true;
            }
            if (RemoveMarker(piece, "PM")) {
                marker = TMarker::Pm;
                removed = true;
            }
            if (removed) {
                // Taking the marker out of "30 PM" leaves "30 ", and the integer reader accepts
                // blanks only in front, so both ends are trimmed.
                const size_t first = piece.find_first_not_of(' ');
                piece = first == std::string::npos ? std::string() : piece.substr(first);
                piece.erase(piece.find_last_not_of(' ') + 1);
            }
        }
        if (i >= slotCount) continue;
        int value = 0;
        // A missing part is 0: with "hh:mm:ss" the text "10:30" reads as 10:30:00.
        if (!piece.empty() && !ReadPieceInteger(piece, value)) return std::nullopt;
        switch (letters[i]) {
            case 'H':
                hour = value;
                break;
            case 'M':
                minute = value;
                break;
            case 'S':
                second = value;
                break;
            default:
                msec = value;
                break;
        }
    }
    if (twelveHour && hour >= 0 && hour <= 23) {  // other hours fail below; adding to them could overflow
        // 12 is midnight unless PM is given, so also when the text has no marker; 12 PM stays 12
        // and 3 PM becomes 15.
        if (hour == 12 && marker != TMarker::Pm)
            hour = 0;
        else if (hour != 12 && marker == TMarker::Pm)
            hour += 12;
    }
    const int32_t value = EncodeTime(hour, minute, second, msec);
    if (value < 0) return std::nullopt;
    return value;
}

// The user's format with '/' or ':' standing for the user's separator.
std::string RegionalFormat(const std::string& format, char placeholder, char separator) {
    // The readers take the separator literally from the format. For a user whose separator is '.',
    // "d/M/yyyy" must become "d.M.yyyy" before "5.1.2024" can be cut.
    std::string result = format;
    std::replace(result.begin(), result.end(), placeholder, separator);
    return result;
}

// The text with the user's AM and PM texts (any case) in the form the time reader knows.
std::string WithStandardMarkers(std::string_view text) {
    std::string result(text);
    const platform::TFormatSettings& settings = platform::FormatSettings();
    const std::pair<const std::string&, std::string_view> markers[] = {{settings.TimeAMString, "AM"},
                                                                       {settings.TimePMString, "PM"}};
    for (const auto& [own, standard] : markers) {
        // RemoveMarker knows just AM and PM, so the user's differing texts are replaced; an empty
        // one gives nothing to look for.
        if (own.empty() || own == standard) continue;
        for (size_t at = 0; at + own.size() <= result.size(); ++at) {
            if (SameNameIgnoringCase(std::string_view(result).substr(at, own.size()), own)) {
                result.replace(at, own.size(), standard);
                // Only the first occurrence of each marker is replaced.
                break;
            }
        }
    }
    return result;
}

}  // namespace

// Unlike FormatDateText, this writes the separators of the given settings and does not limit the
// length of the format or the result.
std::string FormatDateTimeText(std::string_view format, int32_t date, int32_t time,
                               const platform::TFormatSettings& settings) {
    return FormatWith(format, date, time, settings, settings.DateSeparator, settings.TimeSeparator);
}

// The buffer holds the binary value on entry and zero-terminated text on return. Types other than
// date, time and timestamp return true with the buffer untouched. A value that cannot be decoded
// leaves an empty text and returns false.
bool FormatDateText(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                    std::string_view timeFormat) {
    if (type != kFieldTypeDate && type != kFieldTypeTime && type != kFieldTypeTimestamp) return true;
    const size_t width = type == kFieldTypeTimestamp ? 8 : 4;
    if (buffer.size() < width) throw std::length_error("FormatDateText: value buffer too small");
    const platform::TFormatSettings& names = platform::FormatSettings();
    dateFormat = ShortText(dateFormat);
    timeFormat = ShortText(timeFormat);

    std::optional<std::string> text;
    if (type == kFieldTypeDate) {
        const int32_t date = GetI32(buffer.data());
        if (DecodeDate(date)) text = FormatWith(dateFormat, date, 0, names, '/', ':');
    } else if (type == kFieldTypeTime) {
        const int32_t time = GetI32(buffer.data());
        // A time has no day of its own, so date letters in its format show 30 December 1899.
        if (DecodeTime(time)) text = FormatWith(timeFormat, kDayNumber18991230, time, names, '/', ':');
    } else if (const auto parts = SplitTimestamp(GetF64(buffer.data())); parts && DecodeDate(parts->date)) {
        // Both formats receive both parts, so hour letters work in the date format and day letters
        // in the time format.
        text = FormatWith(dateFormat, parts->date, parts->time, names, '/', ':') + ' ' +
               FormatWith(timeFormat, parts->date, parts->time, names, '/', ':');
    }
    const std::string_view written = text ? std::string_view(*text).substr(0, kMaxValueTextLength) : "";
    // Text too long for the buffer is cut to leave room for the zero byte, and the call still
    // returns true. The width check above guarantees at least 4 bytes, so the subtraction cannot
    // wrap.
    const size_t length = std::min(written.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), written.data(), length);
    buffer[length] = 0;
    return text.has_value();
}

// The reverse of FormatDateText: text in, binary value out. Only the first 4 or 8 bytes are
// written; those after them keep their old content.
bool ParseDateText(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                   std::string_view timeFormat) {
    if (type != kFieldTypeDate && type != kFieldTypeTime && type != kFieldTypeTimestamp) return true;
    const size_t width = type == kFieldTypeTimestamp ? 8 : 4;
    if (buffer.size() < width) throw std::length_error("ParseDateText: value buffer too small");
    const auto* begin = reinterpret_cast<const char*>(buffer.data());
    // The text is copied because the result overwrites the same bytes; it ends at the first zero
    // byte or at the end of the buffer.
    const std::string text(begin, std::find(begin, begin + buffer.size(), '\0'));
    uint8_t* p = buffer.data();
    try {
        if (type == kFieldTypeDate)
            PutI32(p, ParseDateWithFormat(text, dateFormat));
        else if (type == kFieldTypeTime)
            PutI32(p, ParseTimeWithFormat(text, timeFormat));
        else
            PutF64(p, ParseTimeStampWithFormat(text, dateFormat, timeFormat));
        return true;
    } catch (const EConvertError&) {
        // A failed conversion still stores a defined value, the empty one of the type, in place of
        // the text. Exceptions of other kinds pass through to the caller.
        if (type == kFieldTypeDate)
            PutI32(p, kEmptyDateValue);
        else if (type == kFieldTypeTime)
            PutI32(p, kEmptyTimeValue);
        else
            PutF64(p, kEmptyTimeStampValue);
        return false;
    }
}

int32_t ParseDateWithFormat(std::string_view text, std::string_view format) {
    text = ShortText(text);
    const auto date = ReadDateWithFormat(text, ShortText(format));
    // The dereference after this relies on RaiseConvertError not returning.
    if (!date) RaiseConvertError(kInvalidDateMessage, {text});
    return *date;
}

int32_t ParseTimeWithFormat(std::string_view text, std::string_view format) {
    text = ShortText(text);
    const auto time = ReadTimeWithFormat(text, ShortText(format));
    if (!time) RaiseConvertError(kInvalidTimeMessage, {text});
    return *time;
}

double ParseTimeStampWithFormat(std::string_view text, std::string_view dateFormat,
                                std::string_view timeFormat) {
    text = ShortText(text);
    dateFormat = ShortText(dateFormat);
    timeFormat = ShortText(timeFormat);
    // The first blank divides date from time, so a later one, as in "3:30 PM", stays in the time
    // part. A leading blank leaves the date part empty and is refused.
    const size_t blank = text.find(' ');
    const std::string_view datePart = text.substr(0, blank);
    const std::string_view timePart = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty()) {
        RaiseConvertError(kInvalidTimeStampMessage, {text});
    }
    // A fault within one part is raised with the date or time message and that part's text, not
    // with the timestamp message.
    return MakeTimestamp(ParseDateWithFormat(datePart, dateFormat),
                         ParseTimeWithFormat(timePart, timeFormat));
}

int CurrentYear() { return DecodeDate(CurrentDate()).value_or(TCivilDate{1899, 12, 30}).year; }

bool IsLocaleDateText(std::string_view text) {
    const platform::TFormatSettings& settings = platform::FormatSettings();
    // The temporary format string lives until the end of this statement, long enough because the
    // reader returns a plain value and keeps no view.
    return ReadDateWithFormat(ShortText(text),
                              RegionalFormat(settings.ShortDateFormat, '/', settings.DateSeparator))
        .has_value();
}

bool IsLocaleTimeText(std::string_view text) {
    const platform::TFormatSettings& settings = platform::FormatSettings();
    // The user's own AM and PM texts are made standard first, since the time reader would not
    // recognise them.
    return ReadTimeWithFormat(WithStandardMarkers(ShortText(text)),
                              RegionalFormat(settings.LongTimeFormat, ':', settings.TimeSeparator))
        .has_value();
}

bool IsLocaleDateTimeText(std::string_view text) {
    text = ShortText(text);
    const size_t blank = text.find(' ');
    // A date alone is accepted here, whereas ParseTimeStampWithFormat requires both parts. A
    // trailing blank makes the time part empty, and the result is false.
    if (blank == std::string_view::npos) return IsLocaleDateText(text);
    return IsLocaleDateText(text.substr(0, blank)) && IsLocaleTimeText(text.substr(blank + 1));
}

}  // namespace korvel
