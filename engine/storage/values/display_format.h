// Display formats: dates, times and timestamps written and read with format strings that the caller
// chooses, as import and export of delimited text take them (for example date dd/mm/yyyy, time
// hh:mm:ss AM/PM), and the tests of texts in the user's regional formats that the upgrade of older
// tables uses. Decimal numbers with a caller-given separator live in value_text.h and
// value_conversion.h.
//
// Writing understands the whole format language below; reading understands numbers only, taken in the
// order in which the format's letters name them, so month and day names, literals and a minutes letter
// other than M do not read back.
//
// Format language of the writer (letters in any case):
//   d, dd          day, without and with a leading zero       ddd, dddd   short and long day name
//   m, mm          month, without and with a leading zero     mmm, mmmm   short and long month name
//                  (minutes instead when the letter before is h, or the next letter is s)
//   yy             year with two digits                       yyyy        year with four digits
//   h, hh          hour (1-12 when the format has an AM/PM marker, else 0-23)
//   n, nn          minutes                                    s, ss       seconds
//   z              milliseconds without padding               zzz         milliseconds with 3 digits
//   am/pm          "am" or "pm" written as the format writes the marker ("AM/PM" gives AM or PM)
//   a/p            "a" or "p" likewise                        ampm        the regional AM or PM text
//   /   :          the date and the time separator
//   '...'  "..."   the enclosed characters as they stand
// Longer runs of a letter count as the longest form (ddddd as dddd, yyy as yyyy, hhh as hh); every
// other character is written as it stands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/locale/format_settings.h"

namespace korvel {

// The date (a day number) and time of day (milliseconds) written by the format, with the names, AM/PM
// texts and separators of the settings. The caller passes a valid date and time.
std::string FormatDateTimeText(std::string_view format, int32_t date, int32_t time,
                               const platform::TFormatSettings& settings);

// Replaces the date (2), time (10) or timestamp (11) value in the buffer by its text and a zero byte:
// dates with the date format, times with the time format, timestamps with the date format, a blank and
// the time format. Names and AM/PM texts are the user's; '/' and ':' are written as they stand, so that
// the text reads back with the same formats whatever the regional settings. The text is cut to 255
// characters and to the buffer. A value outside its range leaves the empty text and false. Any other
// type: true, buffer unchanged. Raises std::length_error when the buffer cannot hold the value.
bool FormatDateText(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                    std::string_view timeFormat);

// Replaces the zero-terminated text in the buffer by the date, time or timestamp it reads as (the
// Parse...WithFormat readers below); a text that does not read leaves the value of 1899-12-30 00:00 and
// false. Any other type: true, buffer unchanged. Raises std::length_error when the buffer cannot hold
// the value.
bool ParseDateText(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                   std::string_view timeFormat);

// A day number. The format gives up to three slots in the order of its letters D, M and Y (any case; a
// run of one letter is one slot) and the separator, its first character that is no such letter and no
// blank. The text is cut at the separator into three pieces (what follows the third is ignored); each
// piece of a lettered slot is read as a decimal integer. A year written with at most two characters is
// placed by the two-digit-year window (ExpandTwoDigitYear with CurrentYear). A format without D, M or Y
// reads no date. Raises EConvertError "'%s' is not a valid date".
int32_t ParseDateWithFormat(std::string_view text, std::string_view format);

// Milliseconds since midnight. The format gives up to four slots in the order of its letters H, M, S
// and Z (hours, minutes, seconds, milliseconds), the separator (its first character that is none of
// these, no A or P and no blank), and the 12-hour form when an A or P is followed by an M (that M
// belongs to the marker). The text is cut into four pieces at the separator or, where none is left,
// before a '.'. In the 12-hour form a piece holding "AM" or "PM" (any case) sets the marker, loses it
// and is trimmed; without a marker the time counts as AM; 12 AM is hour 0 and PM adds 12 to the other
// hours. An empty piece, and a slot the format lacks, reads as 0; an empty text is no time. Raises
// EConvertError "'%s' is not a valid time".
int32_t ParseTimeWithFormat(std::string_view text, std::string_view format);

// The text cut at its first blank into a date and a time, each read with its format. Raises
// EConvertError "'%s' is not a valid date and time" when either part or either format is empty; a part
// that does not read raises the message of its reader.
double ParseTimeStampWithFormat(std::string_view text, std::string_view dateFormat,
                                std::string_view timeFormat);

// The year of today's date (CurrentDate).
int CurrentYear();

// Whether the text reads with the user's short date format, long time format, or both (a date alone also
// counts as a date and time), where '/' and ':' stand for the user's date and time separators and the
// user's AM and PM texts count as markers. They raise nothing.
bool IsLocaleDateText(std::string_view text);
bool IsLocaleTimeText(std::string_view text);
bool IsLocaleDateTimeText(std::string_view text);

}  // namespace korvel
