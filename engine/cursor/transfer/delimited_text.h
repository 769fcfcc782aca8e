// Import and export of delimited text through a cursor.
//
// One line per record ended by CR LF, values separated by the delimiter, strings in double quotes
// with inner double quotes doubled, a null value as nothing, floats and BCD values with the decimal
// separator, dates, times and timestamps in the formats (display_format.h), booleans TRUE or FALSE,
// other values in their canonical text; BLOB values written empty and read as null. Import also
// takes single quotes and unquoted values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/formats/data_file.h"

namespace korvel {

class TDataCursor;

struct TTextFormat {
    char Delimiter = ',';
    // Import: the first line names the columns, which replace the field list; export: the field
    // names are written first, unquoted.
    bool Headers = false;
    char DecimalSeparator = '.';
    std::string DateFormat = "yyyy-mm-dd";
    std::string TimeFormat = "hh:mm:ss.zzz ampm";
};

// Inserts one record per line of the file that holds a value; the columns are cursor fields, taken
// by name, in file order (at most 1023). Returns the records inserted. A line that does not read
// stops the import with 11309 (the tokenizer's message with its line and column: "No fields
// specified", "Invalid number of fields", an unclosed quote, "Invalid expression" for a value that
// does not convert); the records before it stay. An entry without a name (an all-zero descriptor)
// skips the file's column at its position; a list of nothing but such entries is "No fields
// specified". 9985 for a column name the cursor lacks; errors of InsertRecord and of the file pass
// through. The cursor is resynchronised in every case.
int32_t ImportDelimitedText(TDataCursor& cursor, std::string_view fileName, const TTextFormat& format,
                            const std::vector<TFieldDescriptorBlock>& fields);
// Writes the visible records in the active order, one line per record, and returns how many. 11310
// "No fields specified for export data" for an empty list, "Error exporting data value" with the
// field's name for a value without a text.
int32_t ExportDelimitedText(TDataCursor& cursor, std::string_view fileName, const TTextFormat& format,
                            const std::vector<TFieldDescriptorBlock>& fields);

}  // namespace korvel
