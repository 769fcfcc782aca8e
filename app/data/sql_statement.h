// The program's own reads and writes of its tables that need no window: one
// SQL statement on the database with text values for its "?" parameters, and
// a reader that steps through the rows of a result or a table and gives the
// values by field name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/types/core_cursor.h"
#include "engine/components/types/core_directory.h"
#include "engine/components/types/core_statement.h"
#include "platform/data/currency.h"

namespace marketly {

class TSqlStatement {
public:
    // Prepares the statement; engine errors of the text or its tables pass.
    TSqlStatement(korvel::TDataDirectory& database, std::string_view text);
    // Runs it with `params` bound to its "?" in order. The result cursor of a
    // SELECT, kept by the statement until it goes or runs again; null for
    // other statements. INSERT, UPDATE and DELETE run as one transaction each.
    korvel::TDataCursor* Execute(const std::vector<std::string>& params = {});
    int32_t RowsAffected() const { return statement_->RowsAffected(); }

private:
    std::unique_ptr<korvel::TQueryStatement> statement_;
};

// The rows of a cursor, first to last, with their values by field name
// (ignoring case). A null value gives nothing; a name the cursor lacks raises
// the engine's error for an unknown field.
class TRowReader {
public:
    explicit TRowReader(korvel::TDataCursor& cursor);
    // Moves to the next row; false after the last. The first call gives the first row.
    bool Next();

    std::optional<std::string> String(std::string_view field) const;
    std::optional<int64_t> Integer(std::string_view field) const;
    std::optional<double> Float(std::string_view field) const;
    // A currency (or any float) field read as an amount to the ten-thousandth.
    std::optional<platform::Currency> Money(std::string_view field) const;
    // The day number (0001-01-01 is day 1).
    std::optional<int32_t> Date(std::string_view field) const;
    std::optional<bool> Boolean(std::string_view field) const;

private:
    // The field's number, or nothing with the value null; `value` gets the bytes.
    std::optional<int32_t> Read(std::string_view field, std::vector<uint8_t>& value) const;

    korvel::TDataCursor& cursor_;
    std::vector<uint8_t> record_;
    bool started_ = false;
};

// A table of the database opened for reading through its cursor, in the
// table's own order.
class TTableReader {
public:
    TTableReader(korvel::TDataDirectory& database, std::string_view tableName);
    ~TTableReader();
    TTableReader(const TTableReader&) = delete;
    TTableReader& operator=(const TTableReader&) = delete;
    TRowReader& Rows() { return rows_; }

private:
    korvel::TDataCursor cursor_;
    TRowReader rows_;
};

}  // namespace marketly
