// Import and export of delimited text: a table filled from a text file one record per line, and the
// cursor's visible records written to one. The text goes through 64 KB blocks; an import carries the
// unfinished line at the end of a block over to the next one, so that a value, quoted line breaks
// included, may straddle any block boundary.

#include "engine/cursor/transfer/delimited_text.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/changes/bulk_insert.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/handle/progress_meter.h"
#include "engine/cursor/transfer/text_file.h"
#include "engine/expr/import_parser.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/display_format.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/base/scope_exit.h"
#include "platform/text/cp1252.h"

namespace korvel {

namespace {

constexpr size_t kMaxTransferFields = 1023;
// Characters of a value an import stores; the rest is cut.
constexpr size_t kMaxImportValueLength = 512;
// A line longer than a block grows the block, up to this size: the text of 1023 columns of cut values
// fits with room to spare, and a file that is one endless line cannot take the memory.
constexpr size_t kMaxImportBlockSize = 64 * kImportBlockSize;
// An export writes its buffer out before it would pass this size.
constexpr size_t kExportBufferSize = 65535;

// The cursor's own descriptor of each column, found by name, so that every offset used is the cursor's.
// For an import, an entry without a name (an all-zero descriptor) stays empty: the file's column at
// that position is read and skipped. Any other name the cursor lacks is 9985.
std::vector<TFieldDescriptorBlock> ResolveColumns(const TDataCursor& cursor,
                                                  const std::vector<TFieldDescriptorBlock>& fields,
                                                  bool emptySkips) {
    std::vector<TFieldDescriptorBlock> columns;
    columns.reserve(std::min(fields.size(), kMaxTransferFields));
    for (size_t i = 0; i < fields.size() && i < kMaxTransferFields; ++i) {
        const std::string name = fields[i].Name();
        if (emptySkips && name.empty()) {
            columns.emplace_back();
            continue;
        }
        columns.push_back(cursor.Fields().FindFieldByName(name));
    }
    return columns;
}

bool IsSkippedColumn(const TFieldDescriptorBlock& column) { return column.Name().empty(); }

// Which columns are read and skipped, worked out once for the whole import instead of once per value.
std::vector<bool> SkippedColumns(const std::vector<TFieldDescriptorBlock>& columns) {
    std::vector<bool> skipped(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) skipped[i] = IsSkippedColumn(columns[i]);
    return skipped;
}

// Stores an import value's text into the column's field of the record. False when the text does not
// convert to the field's type; the field is then left as it was.
bool StoreValueText(TDataCursor& cursor, const TFieldDescriptorBlock& field, std::string_view text,
                    const TTextFormat& format, uint8_t* record, std::vector<uint8_t>& work) {
    text = text.substr(0, kMaxImportValueLength);
    const uint8_t type = field.Type();
    if (type == kFieldTypeBlob) {
        cursor.Fields().WriteFieldValue(field, record, false, false, nullptr);
        return true;
    }
    work.assign(std::max<size_t>(kMaxValueBufferSize, size_t{field.PhysicalSize()} + 1), 0);
    if (type == kFieldTypeString && field.Subtype() == kSubtypeWideChar) {
        work.assign(2 * text.size() + 2, 0);
        for (size_t i = 0; i < text.size(); ++i) {
            PutU16(work.data() + 2 * i,
                   static_cast<uint16_t>(platform::Cp1252ToUnicode(static_cast<uint8_t>(text[i]))));
        }
        cursor.Fields().WriteFieldValue(field, record, false, false, work.data());
        return true;
    }
    std::memcpy(work.data(), text.data(), text.size());
    const std::span<uint8_t> buffer(work);
    bool converted = true;
    switch (type) {
        case kFieldTypeString:
            break;
        case kFieldTypeFloat:
        case kFieldTypeBcd:
            converted = ParseNumberText(buffer, type, field.Scale(), format.DecimalSeparator);
            break;
        case kFieldTypeDate:
        case kFieldTypeTime:
        case kFieldTypeTimestamp:
            converted = ParseDateText(buffer, type, format.DateFormat, format.TimeFormat);
            break;
        default:
            converted = ConvertFieldValue(kFieldTypeString, static_cast<uint16_t>(text.size() + 1), 0, type,
                                          field.PhysicalSize(), field.Scale(), buffer);
            break;
    }
    if (!converted) return false;
    cursor.Fields().WriteFieldValue(field, record, false, false, work.data());
    return true;
}

// Appends a field's value of the record as export text; false when the value has no text.
bool AppendValueText(const TDataCursor& cursor, const TFieldDescriptorBlock& field, const TTextFormat& format,
                     const uint8_t* record, std::vector<uint8_t>& work, std::string& out) {
    const uint8_t type = field.Type();
    bool isNull = true;
    cursor.Fields().ReadFieldValue(field, record, isNull, nullptr);
    if (isNull || type == kFieldTypeBlob) return true;
    work.assign(std::max<size_t>(kMaxValueBufferSize, size_t{field.PhysicalSize()} + 1), 0);
    cursor.Fields().ReadFieldValue(field, record, isNull, work.data());
    if (type == kFieldTypeString) {
        std::string text;
        if (field.Subtype() == kSubtypeWideChar) {
            for (size_t i = 0; i + 1 < field.PhysicalSize(); i += 2) {
                const uint16_t unit = GetU16(work.data() + i);
                if (unit == 0) break;
                text += static_cast<char>(platform::UnicodeToCp1252(unit));
            }
        } else {
            text.assign(reinterpret_cast<const char*>(work.data()),
                        strnlen(reinterpret_cast<const char*>(work.data()), field.PhysicalSize()));
        }
        out += '"';
        for (const char c : text) {
            out += c;
            if (c == '"') out += '"';
        }
        out += '"';
        return true;
    }
    if (type == kFieldTypeBoolean) {
        out += GetU16(work.data()) != 0 ? "TRUE" : "FALSE";
        return true;
    }
    const std::span<uint8_t> buffer(work);
    bool converted = true;
    switch (type) {
        case kFieldTypeFloat:
        case kFieldTypeBcd:
            converted = FormatNumberText(buffer, type, format.DecimalSeparator);
            break;
        case kFieldTypeDate:
        case kFieldTypeTime:
        case kFieldTypeTimestamp:
            converted = FormatDateText(buffer, type, format.DateFormat, format.TimeFormat);
            break;
        default:
            converted = ConvertFieldValue(type, field.PhysicalSize(), field.Scale(), kFieldTypeString,
                                          static_cast<uint16_t>(buffer.size()), 0, buffer);
            break;
    }
    if (!converted) return false;
    out.append(reinterpret_cast<const char*>(work.data()),
               strnlen(reinterpret_cast<const char*>(work.data()), work.size()));
    return true;
}

// Why no file can carry values in the format, or nothing when one can. A NUL delimiter or separator
// would end the text early; a line break or a double quote as delimiter splits lines or strings; a
// decimal separator that is the delimiter, a digit, a sign or a line break writes numbers that read
// back as other values or as more columns.
std::optional<std::string> FormatFault(const TTextFormat& format) {
    const char delimiter = format.Delimiter;
    const char separator = format.DecimalSeparator;
    if (delimiter == '\0') return "The delimiter is empty";
    if (delimiter == '\r' || delimiter == '\n' || delimiter == '"')
        return "The delimiter cannot be a line break or a double quote";
    if (separator == '\0') return "The decimal separator is empty";
    if (separator == delimiter) return "The decimal separator cannot be the delimiter";
    if ((separator >= '0' && separator <= '9') || separator == '-' || separator == '+' || separator == 'E' ||
        separator == 'e' || separator == '\r' || separator == '\n' || separator == '"') {
        return "The decimal separator cannot be a digit, a sign, an exponent, a line break or a double quote";
    }
    return std::nullopt;
}

}  // namespace

// ---- Import ----------------------------------------------------------------------------------

int32_t ImportDelimitedText(TDataCursor& cursor, std::string_view fileName, const TTextFormat& format,
                            const std::vector<TFieldDescriptorBlock>& fields) {
    if (const auto fault = FormatFault(format)) cursor.RaiseEngineError(kErrImport, *fault);
    // Refreshed in every case, also after a failure, since the inserts do not reposition. A failure of
    // the refresh after a failed import gives way to the import's own error, which is the one raised.
    platform::TOnExit resyncAfterFailure([&cursor] {
        try {
            cursor.ChangeDetection().ResyncCursor();
        } catch (const std::exception&) {
        }
    });

    TTextFile file(cursor.Directory().Engine(), cursor.Directory().GetDisplayName(), fileName, false);
    const int64_t fileSize = file.Size();

    TImportParser parser(&cursor);
    parser.SetEngine(cursor.Directory().Engine());
    parser.SetDelimiter(format.Delimiter);
    parser.SetErrorCode(kErrImport);
    parser.SetDatabaseName(cursor.Directory().GetDisplayName());
    parser.SetTableName(cursor.GetMessageTableName());
    parser.SetContext("import data");

    std::vector<TFieldDescriptorBlock> columns =
        format.Headers ? std::vector<TFieldDescriptorBlock>{} : ResolveColumns(cursor, fields, true);
    // Only skipped columns leave nothing to read into.
    std::vector<bool> skipped = SkippedColumns(columns);
    if (!columns.empty() && std::all_of(skipped.begin(), skipped.end(), [](bool skip) { return skip; })) {
        columns.clear();
        skipped.clear();
    }
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    std::vector<uint8_t> work;
    cursor.InitNewRecord(record.data());

    std::vector<char> block(kImportBlockSize + 1, '\0');
    TProgressMeter progress(cursor);
    int64_t bytesRead = 0;
    size_t carried = 0;
    int32_t line = 1;
    bool headerLine = format.Headers;
    int32_t inserted = 0;

    if (!format.Headers && columns.empty()) {
        parser.SetText(block.data());
        parser.Error("No fields specified");
    }

    // The records of each block go into the table as one change: one write lock, one flush.
    TBulkInsert batch(cursor.RecordChange());

    for (bool last = false; !last;) {
        const size_t asked = block.size() - 1 - carried;
        const size_t got = file.Read(block.data() + carried, asked);
        bytesRead += static_cast<int64_t>(got);
        last = got < asked;
        const size_t textLength = carried + got;
        block[textLength] = '\0';
        parser.SetText(block.data(), line);
        parser.SetMoreTextFollows(!last);

        // The line in progress: where it starts in the block, the column reached and whether it holds a
        // value. A carried line is read again from its start, the header line with its columns.
        size_t lineStart = 0;
        size_t column = 0;
        bool lineHasValue = false;
        const auto endLine = [&] {
            if (lineHasValue && !headerLine) {
                batch.Insert(record.data());
                ++inserted;
            } else if (headerLine && columns.empty()) {
                parser.Error("No fields specified");
            }
            headerLine = false;
            cursor.InitNewRecord(record.data());
            column = 0;
            lineHasValue = false;
        };

        bool carry = false;
        for (;;) {
            const uint8_t type = parser.NextValue();
            const bool atBlockEnd = parser.ScanOffset() >= textLength;
            if (type == TImportParser::kEndOfText) {
                // A zero byte inside the text ends it as early as a block that is not the last.
                if (!atBlockEnd) parser.ErrorInvalid();
                if (last && lineHasValue && !headerLine) {
                    batch.Insert(record.data());
                    ++inserted;
                }
                carry = !last;
                break;
            }
            if (!last && atBlockEnd && type != '\n') {
                // The value, delimiter or CR may go on in the next block: the line is read again there.
                carry = true;
                break;
            }
            if (type == '\r' || type == '\n') {
                if (type == '\r') {
                    const uint8_t next = parser.NextValue();
                    if (next == TImportParser::kEndOfText && !last && parser.ScanOffset() >= textLength) {
                        carry = true;
                        break;
                    }
                    if (next != '\n') parser.ErrorExpected('\n');
                }
                endLine();
                parser.NewLine();
                lineStart = parser.ScanOffset();
            } else if (type == static_cast<uint8_t>(format.Delimiter)) {
                lineHasValue = true;
                ++column;
            } else if (headerLine) {
                lineHasValue = true;
                if (columns.size() >= kMaxTransferFields) parser.Error("Invalid number of fields");
                columns.push_back(cursor.Fields().FindFieldByName(parser.ValueText()));
                skipped.push_back(false);
            } else {
                lineHasValue = true;
                if (column >= columns.size()) parser.Error("Invalid number of fields");
                if (!skipped[column] && !StoreValueText(cursor, columns[column], parser.ValueText(), format,
                                                        record.data(), work)) {
                    parser.ErrorInvalid();
                }
            }
        }

        if (carry) {
            // The unfinished line moves to the start of the block; a line that fills the whole block
            // grows the block.
            if (headerLine) {
                columns.clear();
                skipped.clear();
            }
            cursor.InitNewRecord(record.data());
            carried = textLength - lineStart;
            if (lineStart == 0) {
                if (block.size() - 1 >= kMaxImportBlockSize) parser.ErrorInvalid();
                block.resize(2 * (block.size() - 1) + 1, '\0');
            } else {
                std::memmove(block.data(), block.data() + lineStart, carried);
            }
            line = parser.Line();
        }
        batch.Commit();
        progress.Report(bytesRead, fileSize);
    }
    batch.Finish();
    progress.Finish();
    resyncAfterFailure.Dismiss();
    cursor.ChangeDetection().ResyncCursor();
    return inserted;
}

// ---- Export ----------------------------------------------------------------------------------

int32_t ExportDelimitedText(TDataCursor& cursor, std::string_view fileName, const TTextFormat& format,
                            const std::vector<TFieldDescriptorBlock>& fields) {
    if (fields.empty()) cursor.RaiseEngineError(kErrExport, "No fields specified for export data");
    // Refused before the file is made: an existing file stays as it is.
    if (const auto fault = FormatFault(format)) cursor.RaiseEngineError(kErrExport, *fault);
    const std::vector<TFieldDescriptorBlock> columns = ResolveColumns(cursor, fields, false);

    TTextFile file(cursor.Directory().Engine(), cursor.Directory().GetDisplayName(), fileName, true);
    std::string out;
    out.reserve(kExportBufferSize + 1);
    std::string value;
    std::vector<uint8_t> work;
    // Each value goes out whole: the buffer is written before a value would take it past its size.
    const auto append = [&](std::string_view text) {
        if (out.size() + text.size() > kExportBufferSize) {
            file.Write(out.data(), out.size());
            out.clear();
        }
        out += text;
    };

    if (format.Headers) {
        for (size_t i = 0; i < columns.size(); ++i) {
            value = columns[i].Name();
            value += i + 1 < columns.size() ? std::string(1, format.Delimiter) : std::string("\r\n");
            append(value);
        }
    }

    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    TProgressMeter progress(cursor);
    int32_t written = 0;
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
        for (size_t i = 0; i < columns.size(); ++i) {
            value.clear();
            if (!AppendValueText(cursor, columns[i], format, record.data(), work, value)) {
                cursor.Directory().Engine().RaiseError(kErrExport, cursor.Directory().GetDisplayName(),
                                                       cursor.GetMessageTableName(), columns[i].Name(), {},
                                                       "Error exporting data value " + columns[i].Name());
            }
            value += i + 1 < columns.size() ? std::string(1, format.Delimiter) : std::string("\r\n");
            append(value);
        }
        ++written;
        const int32_t total = cursor.Navigation().GetRecordCount();
        if (total > 0) progress.Report(written, total);
    }
    file.Write(out.data(), out.size());
    progress.Finish();
    return written;
}

}  // namespace korvel
