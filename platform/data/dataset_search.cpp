// The dataset's own search: a walk over the records in the spare buffer,
// for subclasses without a faster way (an index, a cursor filter); and the
// same walk for reading records away from the current one without moving.
#include <cctype>

#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"

namespace platform {

namespace {

// Upper case of a Windows-1252 letter: ASCII and the Latin-1 letters; other bytes stay.
uint8_t UpperByte(uint8_t c) {
    // Each branch keeps the mapping one byte to one byte, which lets TextMatches compare lengths
    // before it folds case.
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    // 0xF7 is the division sign, not a letter, so it stays. 0xFF is left to its own line below,
    // because subtracting 32 would turn it into 0xDF, the sharp s. An ordinary case: 0xE9 becomes
    // 0xC9.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<uint8_t>(c - 16);  // š œ ž
    if (c == 0xFF) return 0x9F;                                                    // ÿ
    return c;
}

// With loPartialKey the value is cut to the key's length first, so key "Smi" matches "Smith" and
// an empty key matches any text. Without it the lengths must agree.
bool TextMatches(std::string_view value, std::string_view key, TLocateOptions options) {
    if (options.Contains(loPartialKey)) {
        if (value.size() < key.size()) return false;
        value = value.substr(0, key.size());
    } else if (value.size() != key.size()) {
        return false;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        uint8_t a = static_cast<uint8_t>(value[i]);
        uint8_t b = static_cast<uint8_t>(key[i]);
        if (options.Contains(loCaseInsensitive)) {
            a = UpperByte(a);
            b = UpperByte(b);
        }
        if (a != b) return false;
    }
    return true;
}

// A null key matches only a null field. Otherwise the type of the field's value decides the
// comparison and the key is converted to it.
bool FieldMatches(const TField& field, const Variant& key, TLocateOptions options) {
    if (key.IsClear()) return field.IsNull();
    if (field.IsNull()) return false;
    const Variant value = field.Value();
    if (IsIntegerKind(value.VarType())) {
        // A floating key is compared as a double so that its fraction counts: 2.5 matches no
        // integer, whereas 2.0 matches 2.
        return key.VarType() == varSingle || key.VarType() == varDouble ? value.AsDouble() == key.AsDouble()
                                                                        : value.AsInt64() == key.AsInt64();
    }
    switch (value.VarType()) {
        case varString:
            return TextMatches(value.AsString(), key.AsString(), options);
        case varBoolean:
            return value.AsBoolean() == key.AsBoolean();
        case varCurrency:
            return value.AsCurrency() == key.AsCurrency();
        case varDate:
            return value.AsDouble() == key.AsDateTime();
        case varSingle:
        case varDouble:
            return value.AsDouble() == key.AsDouble();
        default:
            return value == key;
    }
}

}  // namespace

// Each record is read into tempBuffer_, and the scope lets the fields read from it while the
// visitor runs. Any result but grOK ends the walk, as does a visitor returning false. After such a
// stop tempBuffer_ still holds the last visited record, which Lookup depends on.
template <typename Visit>
void TDataSet::WalkRecords(bool forward, Visit visit) {
    while (GetRecord(tempBuffer_, forward ? gmNext : gmPrior, true) == grOK) {
        TCalcBufferScope scope(*this, tempBuffer_);
        if (!visit(tempBuffer_)) return;
    }
}

// Leaves the cursor wherever the search stopped. The callers must either resynchronise to it or
// call CursorPosChanged.
bool TDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    if (fields.empty()) DatabaseError("No fields specified for locate");
    std::vector<Variant> keys;
    // A variant array supplies one key per field, in order; anything else is a single key. Surplus
    // keys are ignored, too few raise an error.
    if (keyValues.IsArray() && keyValues.VarType() == (varArray | varVariant)) {
        for (size_t i = 0; i < keyValues.ArrayCount(); ++i) keys.push_back(keyValues[i]);
    } else {
        keys.push_back(keyValues);
    }
    if (keys.size() < fields.size()) DatabaseError("Too few values for locate");
    for (TField* field : fields) {
        if (field->IsBlob())
            DatabaseError("Blob field '" + field->FieldName() + "' not allowed in locate or lookup");
    }
    // The arguments are checked before this point, so a bad call fails without moving the cursor.
    CursorPosChanged();
    InternalFirst();
    bool found = false;
    WalkRecords(true, [&](TRecordBuffer) {
        // Starts as a match and drops at the first field that differs, which also ends the inner
        // loop.
        found = true;
        for (size_t i = 0; i < fields.size() && found; ++i)
            found = FieldMatches(*fields[i], keys[i], options);
        return !found;
    });
    return found;
}

// The before-scroll event fires even when nothing is found; the after-scroll event fires only on
// success.
bool TDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
    CheckActive();
    DoBeforeScroll();
    const bool found = LocateRecord(keyFields, keyValues, options);
    if (!found) {
        CursorPosChanged();
        return false;
    }
    // The match is handed over only through the cursor position, so nothing may move the cursor
    // between the search and this call.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

// Reads the match without scrolling: the cursor is given up right after the search, and the values
// come from tempBuffer_. One result field gives a plain value, several give an array in the order
// of resultFields.
Variant TDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                         std::string_view resultFields) {
    CheckActive();
    const std::vector<TField*> results = GetFieldList(resultFields);
    const bool found = LocateRecord(keyFields, keyValues, {});
    CursorPosChanged();
    if (!found) return Variant::Null();
    TCalcBufferScope scope(*this, tempBuffer_);
    if (results.size() == 1) return results[0]->Value();
    std::vector<Variant> values;
    for (TField* field : results) values.push_back(field->Value());
    return Variant::ArrayOf(std::move(values));
}

// Returns the number of records visited, including the one at which the visitor asked to stop.
int TDataSet::ReadRecords(const TBookmark& from, bool forward, int count, const TRecordVisitor& visit) {
    CheckActive();
    if (state_ != dsBrowse) DatabaseError("Dataset not in browse mode");
    CursorPosChanged();
    // Whatever happens, the cursor is put back on the active record before its next use.
    TOnExit backToCurrent([this] { CursorPosChanged(); });
    if (!from.empty()) {
        InternalGotoBookmark(from.data());
    } else if (forward) {
        InternalFirst();
    } else {
        InternalLast();
    }
    // WalkRecords tests the limit only after a visit, so without this line a count of zero would
    // still visit one record.
    if (count <= 0) return 0;
    // One buffer is refilled for each record, so a visitor that keeps a bookmark must copy it.
    // With a bookmark size of zero it stays empty and is not filled.
    TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
    int visited = 0;
    WalkRecords(forward, [&](TRecordBuffer buffer) {
        ++visited;
        if (!bookmark.empty()) GetBookmarkData(buffer, bookmark.data());
        return visit(bookmark) && visited < count;
    });
    return visited;
}

// In these four calls the first argument is true for a search from an end of the set, the second
// for a forward one.
bool TDataSet::FindFirst() { return FindRecord(true, true); }
bool TDataSet::FindLast() { return FindRecord(true, false); }
bool TDataSet::FindNext() { return FindRecord(false, true); }
bool TDataSet::FindPrior() { return FindRecord(false, false); }

}  // namespace platform
