// A field's stored bytes copied from one record into a field of another, in place of the field writer
// (TFieldAccess::WriteFieldValue) given the source field's value, for statements that fill many records
// column by column from other records.
//
// Contract. A copy is planned only for a source and target field pair where it stores exactly the bytes
// the target cursor's field write of the source value (as ReadFieldValue reads it, nullptr for NULL)
// would store: the pair passes TakesStoredValue, the target is a stored field of a cursor without
// calculated fields (the writer recomputes them after every field), a text target maps no character
// case, and a boolean keeps its two bytes. Every other pair is the field writer's. A planned copy tidies
// the bytes as the writer does, whatever the source record holds:
//   - a null byte of 0 is NULL: the target's null byte and value bytes are zero;
//   - any other null byte is a value: the target's null byte is 1;
//   - a boolean stores 1 for any value other than 0;
//   - a text keeps at most the target's size less its terminator, cut at the source's terminator, its
//     trailing blanks removed unless the target keeps them (fixed-length text); the bytes after it are
//     zero, and a text left empty is NULL;
//   - every other value's bytes are copied as they stand.
//
// A plan holds field offsets only, no pointer into a record or cursor: it is worked out once per
// statement and applied per row without allocating or calling through the cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/storage/formats/data_file.h"

namespace korvel {

class TCursorCore;

// Whether the target's field writer may be given the source field's value bytes where they stand in a
// record: both stored fields with a null byte, the same type, neither a BLOB nor wide text, a text
// target no wider than the source (the writer reads no byte past the source's field), any other
// target of the source's size.
bool TakesStoredValue(const TFieldDescriptorBlock& source, const TFieldDescriptorBlock& target);

class TColumnCopy {
public:
    // The copy of the source field into the cursor's target field, or none where only the field writer
    // stores what a write of the source value gives.
    static std::optional<TColumnCopy> Plan(const TFieldDescriptorBlock& source,
                                           const TFieldDescriptorBlock& target, const TCursorCore& cursor);

    // Stores the source record's field into the target record's field as the field writer would; no
    // other byte of the target record changes.
    void Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const;

private:
    friend class TRecordCopy;

    enum class TKind : uint8_t { kBytes, kText, kFixedText, kBoolean };

    TColumnCopy(uint32_t from, uint32_t to, uint32_t size, TKind kind)
        : from_(from), to_(to), size_(size), kind_(kind) {}

    // Apply's work given the two fields' null bytes; defined in the .cpp, inlined there.
    static inline void Store(const uint8_t* source, uint8_t* target, uint32_t size, TKind kind);

    uint32_t from_;  // offset of the source field's null byte
    uint32_t to_;    // offset of the target field's null byte
    uint32_t size_;  // the target's value bytes after its null byte
    TKind kind_;
};

// The column copies that fill one record from another, applied together. Copies of plain values (no
// text, no boolean) that follow one another in both records, each field right after the one before
// on both sides, go as one block; each field's null byte is then tidied as its own copy would leave
// it. What every copy stores is unchanged: the target holds the same bytes as after the copies one
// by one, in the order added.
class TRecordCopy {
public:
    void Add(const TColumnCopy& copy);
    // Room for as many copies, taken once instead of growing with each Add.
    void Reserve(size_t copies) {
        steps_.reserve(copies);
        fields_.reserve(copies);
    }
    // As each added copy's Apply, in the order added.
    void Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const;

private:
    // How a step stores: a run of plain values; a text of 9 to 16 value bytes (the keys and codes most
    // tables hold) or of 17 to 32 (names), trimmed or of fixed length, by a path without loops; any
    // other copy as its Apply.
    enum class TStepKind : uint8_t {
        kRun,
        kShortText,
        kShortFixedText,
        kMediumText,
        kMediumFixedText,
        kColumn
    };
    struct TStep {
        uint32_t from;  // offset of the source field's (the run's first field's) null byte
        uint32_t to;    // and of the target's
        uint32_t size;  // the column's value bytes; a run's bytes with their null bytes
        TStepKind kind;
        TColumnCopy::TKind column;  // of a column step
        uint32_t firstField = 0;    // of a run, in fields_
        uint32_t fieldCount = 0;
    };
    struct TField {
        uint32_t at;    // of its null byte, from the run's start
        uint32_t size;  // its value bytes
    };

    std::vector<TStep> steps_;  // in the order added
    std::vector<TField> fields_;
};

}  // namespace korvel
