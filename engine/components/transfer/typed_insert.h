// New records of one table filled value by value and inserted whole, for
// the program's import: the caller gives texts and numbers by field name,
// and the engine encodes them into the record as the field's type stores
// them. Field names are matched without regard to case; a name the table
// lacks raises the engine's 9985. A record whose filling fails is never
// inserted; the records posted before it stay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/currency.h"

namespace korvel {
class TDataCursor;
class TDataDirectory;
class TFieldDescriptorBlock;
}  // namespace korvel

namespace korvel::components {

class TKORVELDatabase;

class TTypedInsert {
public:
    // Opens the table of the database (shared, for writing); the engine's
    // error when it cannot.
    TTypedInsert(TDataDirectory& database, const std::string& table);
    // The same on a database component's directory; the component's error
    // when it is not connected.
    TTypedInsert(const TKORVELDatabase& database, const std::string& table);
    // Closes the table; a record begun and not posted is dropped.
    ~TTypedInsert();
    TTypedInsert(const TTypedInsert&) = delete;
    TTypedInsert& operator=(const TTypedInsert&) = delete;

    // Starts a new record, as the table's cursor starts one.
    void Begin();

    // The characters a string field holds.
    size_t TextWidth(const std::string& field) const;
    // A longer text is stored cut to the field's width.
    void SetString(const std::string& field, const std::string& text);
    // An integer field (small, integer, large) takes the amount rounded to
    // whole units, a half to the even neighbour, held to the field's range;
    // any other field takes it as a float.
    void SetNumber(const std::string& field, platform::Currency amount);
    // For a float field.
    void SetFloat(const std::string& field, double number);
    // The amount a float field of the record holds; nothing when it is null.
    std::optional<platform::Currency> Number(const std::string& field) const;
    bool IsNull(const std::string& field) const;

    // Inserts the record; the engine's error of the insert passes.
    void Post();

private:
    const TFieldDescriptorBlock& Field(const std::string& name) const;

    std::unique_ptr<TDataCursor> cursor_;
    std::vector<uint8_t> record_;
};

}  // namespace korvel::components
