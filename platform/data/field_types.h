// The enumerations of the data-access model: field types with their fixed
// ordinals, field kinds, dataset states, data events, fetch modes and results,
// bookmark flags, and the small sets built on them. The ordinals are part of
// the interface: parameter records and field definitions store them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform {

// Field types. The ordinal is the stored value: never renumber.
enum TFieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};

// The type's name without its "ft" prefix ("String", "Integer", ...).
const char* FieldTypeName(TFieldType type);

// Whether values of the type live outside the record buffer (ftBlob to ftTypedBinary, ftOraBlob,
// ftOraClob).
bool IsBlobFieldType(TFieldType type);

// Where a field's value comes from: the record (data), the dataset's calculation step (calculated,
// lookup), or the data source itself (internal-calc, aggregate).
enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

// Notices a dataset sends to its data sources and their links.
enum TDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
};

// What GetRecord fetches relative to the cursor, and what it found.
enum TGetMode : uint8_t { gmCurrent = 0, gmNext = 1, gmPrior = 2 };
enum TGetResult : uint8_t { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

// The record a buffer holds: a fetched record, the positions before the first and after the last
// record (placeholders of a new record in an empty dataset), or a new record.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TResyncOption : uint8_t { rmExact, rmCenter };
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
enum TIndexOption : uint8_t {
    ixPrimary,
    ixUnique,
    ixDescending,
    ixCaseInsensitive,
    ixExpression,
    ixNonMaintained
};
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// A set of up to 32 members of a small enumeration.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E m : members) Include(m);
    }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr TSet& Include(E m) {
        bits_ |= Bit(m);
        return *this;
    }
    constexpr TSet& Exclude(E m) {
        bits_ &= ~Bit(m);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint32_t Bit(E m) { return uint32_t{1} << static_cast<uint32_t>(m); }
    uint32_t bits_ = 0;
};

using TResyncMode = TSet<TResyncOption>;
using TLocateOptions = TSet<TLocateOption>;
using TFilterOptions = TSet<TFilterOption>;
using TFieldAttributes = TSet<TFieldAttribute>;
using TIndexOptions = TSet<TIndexOption>;

// One record buffer of a dataset: a block whose layout the dataset class decides.
using TRecordBuffer = uint8_t*;

// A bookmark as a value: the bytes the dataset stores for a record; empty means no bookmark.
using TBookmark = std::vector<uint8_t>;

}  // namespace platform
