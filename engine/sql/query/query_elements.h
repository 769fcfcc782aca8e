// The element classes of a parsed statement: one object per item of a clause, each owning the
// expression tree it was parsed into. The parser creates them, clause binding completes them, and the
// query (TDataQuery) owns them in its lists.
//
// Texts held here are short strings: names and source texts of at most 255 characters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/expr/spare_blocks.h"

namespace korvel {

class TDataQuery;
class TSourceTable;

// Aggregate kinds of a result field.
constexpr uint8_t kAggregateNone = 0;
constexpr uint8_t kAggregateSum = 1;
constexpr uint8_t kAggregateRunSum = 2;
constexpr uint8_t kAggregateMin = 3;
constexpr uint8_t kAggregateMax = 4;
constexpr uint8_t kAggregateAvg = 5;
constexpr uint8_t kAggregateStdDev = 6;
constexpr uint8_t kAggregateCount = 8;

// CHARCASE of a column definition.
constexpr uint8_t kCharCaseNoChange = 0;
constexpr uint8_t kCharCaseLower = 1;
constexpr uint8_t kCharCaseUpper = 2;

// COMPRESS of an index definition.
constexpr uint8_t kIndexCompressNone = 0;
constexpr uint8_t kIndexCompressDupByte = 1;
constexpr uint8_t kIndexCompressTrailByte = 2;
constexpr uint8_t kIndexCompressFull = 3;

// One select-list item, or one hidden aggregate found inside a computed item.
class TResultField {
public:
    explicit TResultField(TDataQuery& query) : Query(query) {}
    TResultField(const TResultField&) = delete;
    TResultField& operator=(const TResultField&) = delete;
    // A SELECT * makes one per column of its tables in each statement: their memory is kept per
    // thread (TSpareBlocks).
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    // When the name differs from the column name, it becomes the column name, and also the result
    // name while that is still empty, unless the name is "*".
    void SetColumnName(std::string_view name);
    // Gives a column node that reads this field of the result its type, subtype, value size and
    // scale.
    void TypeColumn(TExpToken& column) const;

    TDataQuery& Query;
    TSourceTable* SourceTable = nullptr;
    std::string ColumnName;   // the source column; "*" for a star item and COUNT(*)
    int16_t FieldNumber = 0;  // in the source table; -1 RecordID, -2 RecordHash
    std::string TableName;    // the qualifier as written, later the bound correlation name
    uint8_t SourceType = 0;   // of the source column, or of an aggregate's argument
    uint8_t SourceSubType = 0;
    uint16_t SourceSize = 0;
    uint8_t SourceScale = 0;
    std::string ResultName;  // the AS name or the generated name
    uint16_t Position = 0;   // 1-based place in the result
    uint8_t ResultType = 0;
    uint8_t ResultSubType = 0;
    uint16_t ResultSize = 0;
    uint8_t ResultScale = 0;
    bool Computed = false;  // an expression, not a bare column
    uint8_t AggregateKind = kAggregateNone;
    bool CountStar = false;
    bool Hidden = false;               // a hidden aggregate of an aggregate expression
    bool AggregateExpression = false;  // a computed item that contains aggregates
    std::string SourceText;            // the item as written, CR and LF removed
    std::unique_ptr<TExpToken> Expression;
    std::unique_ptr<TExpToken> AsName;  // nil without a name

    // ---- Aggregation ----
    // Result-table field numbers of the hidden columns behind an AVG (its count) and a STDDEV (its
    // count and its float sum); 0 for other columns.
    uint16_t AvgCountField = 0;
    uint16_t StdDevCountField = 0;
    uint16_t StdDevSumField = 0;
};

inline void* TResultField::operator new(size_t size) { return TSpareBlocks<sizeof(TResultField)>::New(size); }

inline void TResultField::operator delete(void* block, size_t size) noexcept {
    TSpareBlocks<sizeof(TResultField)>::Delete(block, size);
}

// One target column of INSERT or UPDATE.
class TUpdateField {
public:
    explicit TUpdateField(TDataQuery& query) : Query(query) {}
    TUpdateField(const TUpdateField&) = delete;
    TUpdateField& operator=(const TUpdateField&) = delete;

    TDataQuery& Query;
    TSourceTable* SourceTable = nullptr;
    std::string ColumnName;  // "*" for an INSERT without column list until binding
    int16_t FieldNumber = 0;
    std::string TableName;
    uint8_t Type = 0;
    uint8_t SubType = 0;
    uint16_t Size = 0;
    uint8_t Scale = 0;
    std::string SourceText;
    std::unique_ptr<TExpToken> Column;
};

// One value of INSERT or UPDATE.
class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery& query) : Query(query) {}
    TUpdateValue(const TUpdateValue&) = delete;
    TUpdateValue& operator=(const TUpdateValue&) = delete;

    TDataQuery& Query;
    std::string SourceText;
    std::unique_ptr<TExpToken> Value;
};

// One column definition of CREATE TABLE or one column item of ALTER TABLE.
class TCreateField {
public:
    explicit TCreateField(TDataQuery& query) : Query(query) {}
    TCreateField(const TCreateField&) = delete;
    TCreateField& operator=(const TCreateField&) = delete;

    TDataQuery& Query;
    std::string ColumnName;
    std::string NewColumnName;  // REDEFINE with a new name
    uint8_t Type = 0;
    uint8_t SubType = 0;
    // Characters for string types, bytes for BYTES and VARBYTES, the scale for DECIMAL.
    uint16_t Size = 0;
    uint8_t Scale = 0;
    std::string Description;
    bool DescriptionGiven = false;
    bool Required = false;
    bool RequiredGiven = false;
    uint8_t CharCase = kCharCaseNoChange;
    bool CharCaseGiven = false;
    uint8_t Compression = 0;
    bool CompressionGiven = false;
    std::string MinText;
    bool MinGiven = false;
    std::string MaxText;
    bool MaxGiven = false;
    std::string DefaultText;
    bool DefaultGiven = false;
    bool Add = false;
    bool Redefine = false;
    bool Drop = false;
    uint16_t AtPosition = 0;  // 0: none
    std::string SourceText;
    std::unique_ptr<TExpToken> NameNode;  // carries the type that was read
    std::unique_ptr<TExpToken> NewNameNode;
    bool IfExists = false;
    bool IfNotExists = false;
};

// One column of an index definition.
class TCreateIndexField {
public:
    explicit TCreateIndexField(TDataQuery& query) : Query(query) {}
    TCreateIndexField(const TCreateIndexField&) = delete;
    TCreateIndexField& operator=(const TCreateIndexField&) = delete;

    TDataQuery& Query;
    std::string ColumnName;
    bool Descending = false;
    std::string SourceText;
    std::unique_ptr<TExpToken> Column;
};

// One index definition: a primary key, a UNIQUE column, CREATE INDEX, an ALTER TABLE primary-key item
// or the TEXT INDEX.
class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery& query) : Query(query) {}
    TCreateIndex(const TCreateIndex&) = delete;
    TCreateIndex& operator=(const TCreateIndex&) = delete;

    void ClearFields() { Fields.clear(); }

    TDataQuery& Query;
    std::string IndexName;
    std::vector<std::unique_ptr<TCreateIndexField>> Fields;
    bool Unique = false;
    bool NoCase = false;
    uint8_t Compression = kIndexCompressNone;
    bool Add = false;
    bool Redefine = false;
    bool Drop = false;
    int32_t Line = 0;
    int32_t Column = 0;
};

// One ORDER BY item: a column or a result-column number.
class TOrderByField {
public:
    explicit TOrderByField(TDataQuery& query) : Query(query) {}
    TOrderByField(const TOrderByField&) = delete;
    TOrderByField& operator=(const TOrderByField&) = delete;

    TDataQuery& Query;
    std::string ColumnName;
    std::string TableName;
    int32_t ColumnNumber = 0;  // as written; binding checks it names a result column
    bool Descending = false;
    std::string SourceText;
    std::unique_ptr<TExpToken> Item;
};

// One GROUP BY item: a column or a result-column number.
class TGroupByField {
public:
    explicit TGroupByField(TDataQuery& query) : Query(query) {}
    TGroupByField(const TGroupByField&) = delete;
    TGroupByField& operator=(const TGroupByField&) = delete;

    TDataQuery& Query;
    std::string ColumnName;
    std::string TableName;
    int32_t ColumnNumber = 0;  // as written; binding checks it names a result column
    std::string SourceText;
    std::unique_ptr<TExpToken> Item;
};

}  // namespace korvel
