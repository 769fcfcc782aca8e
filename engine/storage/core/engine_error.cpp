/*
 * Turns engine error codes into readable messages and exceptions, and operating-system error
 * numbers into engine codes. A code is looked up in a sorted table of templates, and the
 * template's places are filled from a last-error record, where the words in front of a place
 * decide which field goes in. The exception's constructor runs that formatting once and keeps its
 * own copy of the record, so code and context stay readable where it is caught. The remaining
 * functions go the other way, from a caught exception or a system error number to an engine code,
 * with 11047 as the fallback.
 */
#include "engine/storage/core/engine_error.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "platform/system/os_error.h"

namespace korvel {

namespace {

// One code and its message template. The wording is functional: NameForPlace reads the words
// before each '%s' to choose the name, and FormatEngineErrorMessage looks for "error " before a
// '%u'. Rewording a text can therefore change which value is filled in.
struct TErrorText {
    uint16_t code;
    const char* text;
};

// The message texts, sorted by code for binary search.
constexpr TErrorText kErrorTexts[] = {
    {8705, "Beginning of table '%s' unexpectedly encountered"},
    {8706, "End of table '%s' unexpectedly encountered"},
    {8708, "Record has been changed or deleted by another user, session, or table cursor in the table '%s'"},
    {8709, "No current record in the table '%s'"},
    {8710, "Record not found in the table '%s'"},
    {8711, "End of BLOB field in the table '%s' reached prematurely"},
    {8961, "Header information corrupt in the table '%s'"},
    {8962, "Data record buffers corrupt in the table '%s'"},
    {8963, "BLOB block buffers corrupt in the table '%s'"},
    {8965, "Index page buffers corrupt in the table '%s'"},
    {9217, "Error reading from the table or backup file '%s'"},
    {9218, "Error writing to the table or backup file '%s'"},
    {9477, "Maximum record size exceeded in the table '%s'"},
    {9479, "The table '%s' is full and cannot contain any more data"},
    {9480, "The database '%s' is full and cannot contain any more tables"},
    {9482, "Too many filters defined for the table '%s'"},
    {9487,
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an "
     "index exceeded in the table '%s'"},
    {9492, "Maximum or minimum limits on number of fields exceeded in the table '%s'"},
    {9494, "Too many BLOBs opened in the table '%s'"},
    {9498, "Too many BLOB fields or invalid BLOB block size specified for the table '%s'"},
    {9729, "Duplicate key found in the index '%s' of the table '%s'"},
    {9730, "The value for the field '%s' in the table '%s' is below the minimum allowable value"},
    {9731, "The value for the field '%s' in the table '%s' is above the maximum allowable value"},
    {9732, "A value must be provided for the field '%s' in the table '%s'"},
    {9985, "Invalid field number or name '%s' specified for the table '%s'"},
    {9993, "A primary index is already defined for the table '%s' and cannot be added again"},
    {9998, "Invalid BLOB offset into the table '%s' specified"},
    {10000, "Invalid field definition specified for the field '%s' in the table '%s'"},
    {10006,
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'"},
    {10010, "The secondary index name is missing or not specified for the table '%s'"},
    {10015, "Password provided for the table '%s' is invalid"},
    {10022, "Invalid secondary index name '%s' specified for the table '%s'"},
    {10023, "Invalid field number '%s' specified in the index '%s' for the table '%s'"},
    {10026, "Invalid key size specified in the index '%s' for the table '%s'"},
    {10027, "The secondary index '%s' already exists for the table '%s'"},
    {10029, "Invalid BLOB length in the table '%s'"},
    {10030, "Invalid BLOB handle for the table '%s' specified"},
    {10031, "The table '%s' is already in use"},
    {10038, "Invalid or duplicate field name '%s' specified for the table '%s'"},
    {10050, "Invalid filter handle specified for the table '%s'"},
    {10051, "Filter error for the table '%s' - %s at line %u, column %u"},
    {10221, "Cannot read lock the lock file for the database '%s'"},
    {10222, "Cannot read unlock the lock file for the database '%s'"},
    {10223, "Cannot write lock the lock file for the database '%s'"},
    {10224, "Cannot write unlock the lock file for the database '%s'"},
    {10225, "Cannot read lock the table '%s'"},
    {10226, "Cannot read unlock the table '%s'"},
    {10227, "Cannot write lock the table '%s'"},
    {10228, "Cannot write unlock the table '%s'"},
    {10229, "Transaction cannot lock the database '%s'"},
    {10230, "Transaction cannot unlock the database '%s'"},
    {10241, "Cannot lock the table '%s'"},
    {10242, "Cannot unlock the table or record in the table '%s'"},
    {10253, "The table '%s' must be opened exclusively"},
    {10258, "Cannot lock record in the table '%s'"},
    {10498, "Insufficient rights to the table '%s', a password is required"},
    {10753, "Invalid BLOB field '%s' specified for the table '%s'"},
    {11010, "Table or backup file '%s' does not exist"},
    {11012, "Too many operating system files open while attempting to open the table '%s'"},
    {11013, "Access denied to table or backup file '%s'"},
    {11014, "Invalid operating system file handle for the table '%s'"},
    {11016, "There is insufficient operating system memory available for the current operation"},
    {11023, "Access denied to logical operating system device for the table '%s'"},
    {11025, "The table or backup file '%s' has been moved"},
    {11047, "An unknown operating system error %u occurred with the table or backup file '%s'"},
    {11309, "An error occurred during the import into the table '%s' - %s"},
    {11310, "An error occurred during the export from the table '%s' - %s"},
    {11312, "An error occurred during the loading of a stream into the table '%s' - %s"},
    {11313, "An error occurred during the saving of the table '%s' to a stream - %s"},
    {11314, "An error occurred during a trigger on the table '%s' - %s"},
    {11949, "SQL parsing error - %s at line %u, column %u"},
    {11950, "SQL execution error - %s"},
    {12035, "The table '%s' is not the correct version"},
    {12036, "The table or backup file '%s' is not valid"},
    {12292, "Invalid field '%s' specified for the index '%s' in the table '%s'"},
    {13060, "The table '%s' already exists"},
    {15001, "Error compressing data"},
    {15002, "Error uncompressing data"},
    {15878, "The locale support for the table '%s' is not available or installed"},
};

// EngineErrorTemplate's binary search would miss entries in an unsorted table, so a misplaced one
// stops the build. Equal neighbours pass this test, and the search then returns the first of them.
static_assert(std::is_sorted(std::begin(kErrorTexts), std::end(kErrorTexts),
                             [](const TErrorText& a, const TErrorText& b) { return a.code < b.code; }),
              "the error texts must stay sorted by code");

// Also what a code gets when it is added to the enum but not to the table above, since nothing at
// compile time ties the two together.
constexpr const char* kUnknownErrorText = "An unknown error occurred";

// ASCII letters and digits only, independent of the C locale. Quotes, spaces, commas and '-' all
// count as word boundaries.
bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The record's name that a '%s' at `position` of the template takes: the one
// named by the nearest of the context words before it.
const std::string& NameForPlace(std::string_view text, size_t position, const TLastErrorRecord& record) {
    // Static because the function returns a reference, which must stay valid when no context word
    // precedes the place.
    static const std::string kEmpty;
    struct TContextWord {
        std::string_view word;
        const std::string TLastErrorRecord::*name;
    };
    // Matching is case-sensitive, so "Table" at the start of a text doesn't count. "table" and
    // "file" lead to the same field, so "table or backup file '%s'" takes the table name whichever
    // is nearer.
    static constexpr TContextWord kWords[] = {
        {"table", &TLastErrorRecord::TableName},       {"file", &TLastErrorRecord::TableName},
        {"database", &TLastErrorRecord::DatabaseName}, {"field", &TLastErrorRecord::FieldName},
        {"index", &TLastErrorRecord::IndexName},       {"-", &TLastErrorRecord::MessageText},
    };
    // Start of the nearest match so far, over all the words. In "Cannot read lock the lock file
    // for the database '%s'" both "file" and "database" match, and "database" wins because it
    // starts later.
    size_t bestPosition = std::string_view::npos;
    const std::string* best = &kEmpty;
    for (const TContextWord& w : kWords) {
        // Last whole-word occurrence of w.word before the place.
        size_t searchEnd = position;
        // Walks leftwards through the occurrences of one word until a whole one turns up. For code
        // 9492, "field" is first found inside "fields", is rejected because an 's' follows, and
        // has no earlier occurrence, so "table" supplies the name.
        while (searchEnd > 0) {
            const size_t found = text.rfind(w.word, searchEnd - 1);
            if (found == std::string_view::npos) break;
            const size_t after = found + w.word.size();
            const bool wholeWord = (found == 0 || !IsWordChar(text[found - 1])) &&
                                   (after >= text.size() || !IsWordChar(text[after]));
            if (wholeWord && after <= position) {
                // npos is the largest size_t, so no position compares greater than it; the first
                // match needs its own test.
                if (bestPosition == std::string_view::npos || found > bestPosition) {
                    bestPosition = found;
                    best = &(record.*(w.name));
                }
                break;
            }
            if (found == 0) break;
            // The next rfind starts at found - 1 at the latest, so the rejected occurrence isn't
            // found again and the loop ends.
            searchEnd = found;
        }
    }
    return *best;
}

}  // namespace

const char* EngineErrorTemplate(uint16_t code) {
    // lower_bound gives the first entry not below the code, which need not be the code itself:
    // 8707 lands on 8708, and anything above 15878 lands on the end. Both cases must be ruled out
    // before the text is used.
    const auto it = std::lower_bound(std::begin(kErrorTexts), std::end(kErrorTexts), code,
                                     [](const TErrorText& entry, uint16_t c) { return entry.code < c; });
    if (it == std::end(kErrorTexts) || it->code != code) return nullptr;
    return it->text;
}

// Scans the template, never the output, so a '%s' or a word such as "index" inside a table name is
// copied as plain text and can't affect later places.
std::string FormatEngineErrorMessage(uint16_t code, const TLastErrorRecord& record) {
    const char* pattern = EngineErrorTemplate(code);
    if (pattern == nullptr) return kUnknownErrorText;
    const std::string_view text(pattern);

    std::string out;
    out.reserve(text.size() + 64);
    int unsignedPlace = 0;  // the '%u's of "at line %u, column %u" take line, then column
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' as the last character has no kind after it and is copied as it is.
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char kind = text[i + 1];
        if (kind == 's') {
            out += NameForPlace(text, i, record);
            // Skips the 's'; the loop's own increment has only the '%' left to step over.
            ++i;
        } else if (kind == 'u') {
            uint32_t value;
            // Only the text of 11047 has this form. It leaves unsignedPlace alone, so line and
            // column are still counted from the first '%u' of their own.
            if (text.substr(0, i).ends_with("error ")) {
                value = record.OSError;
            } else {
                value = static_cast<uint32_t>(unsignedPlace == 0 ? record.Line : record.Column);
                ++unsignedPlace;
            }
            out += std::to_string(value);
            ++i;
        } else {
            // An unrecognised '%' is kept, and the character after it goes through the loop as
            // usual.
            out += text[i];
        }
    }
    // Cuts the filled text, names included, so long names can cost the end of the sentence.
    if (out.size() > kMaxErrorTextLength) out.resize(kMaxErrorTextLength);
    return out;
}

// The base class starts with an empty message, and the real one is set in the body. The prefix is
// added after the text was cut to 254 characters, so the whole message can reach 22 + 5 + 1 + 254
// = 282 characters for a five-digit code. The record is copied, so refilling the engine's record
// on a later raise doesn't alter this exception.
EKORVELEngineError::EKORVELEngineError(const TLastErrorRecord& record)
    : platform::EDatabaseError(std::string()), record_(record) {
    SetMessage("KORVEL Engine Error # " + std::to_string(record.Code) + " " +
               FormatEngineErrorMessage(record.Code, record));
}

uint16_t GetEngineErrorCode(const std::exception& error) {
    // The pointer form of dynamic_cast gives nullptr for other exception types instead of
    // throwing. Classes derived from the engine error match too.
    if (const auto* engineError = dynamic_cast<const EKORVELEngineError*>(&error)) {
        return engineError->ErrorCode();
    }
    return kErrUnknownOSError;
}

uint16_t GetEngineErrorCode(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so "no exception" is answered here,
    // with the same code as a foreign one.
    if (!error) return kErrUnknownOSError;
    try {
        // An exception_ptr can't be inspected directly; throwing it again lets the handlers select
        // by type. The catch-all also takes thrown objects that don't derive from std::exception.
        std::rethrow_exception(error);
    } catch (const EKORVELEngineError& engineError) {
        return engineError.ErrorCode();
    } catch (...) {
        return kErrUnknownOSError;
    }
}

// Several numbers share one engine code, so the mapping can't be reversed; keep the original
// number in the record's OSError if it matters. There is no success result: 0 falls to the default
// and gives 11047.
uint16_t MapOSError(uint32_t osError) {
    switch (osError) {
        case 2:
        case 3:
            return kErrFileNotFound;
        case 4:
            return kErrTooManyOpenFiles;
        case 5:
        case 32:
        case 65:
        case 183:
            return kErrAccessDenied;
        case 6:
            return kErrInvalidFileHandle;
        case 8:
        case 14:
            return kErrOutOfMemory;
        case 15:
            return kErrInvalidDevice;
        case 17:
            return kErrFileMoved;
        default:
            return kErrUnknownOSError;
    }
}

// This and LastOSErrorCode each read the system's value anew. To get a code and number that belong
// together, call both before any other operation that may change the last error.
uint16_t LastOSError() { return MapOSError(platform::GetLastOSError()); }

uint32_t LastOSErrorCode() { return platform::GetLastOSError(); }

}  // namespace korvel
