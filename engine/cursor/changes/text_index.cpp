// The full-text index (index 31): splitting field texts into words, the
// keys of those words, keeping the keys in step with the records, and the
// per-record answers of TEXTSEARCH and TEXTOCCURS.
//
// A change finds the keys it removes and adds before it touches anything
// (PrepareTextIndexChange), because a memo's new content is known only
// while its open BLOB is still marked modified, and its old content only
// while its chain is still stored; it applies them after the other indexes
// (ApplyTextIndexChange), inside the same change scope, so a failure there
// is dropped with the rest of the change.

#include "engine/cursor/changes/text_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/btree/index_tree.h"
#include "engine/cursor/changes/blob_buffer.h"
#include "engine/cursor/changes/blob_values.h"
#include "engine/cursor/changes/text_index_params.h"
#include "engine/cursor/changes/text_index_upkeep.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/key_encoding.h"
#include "platform/base/scope_exit.h"
#include "platform/text/cp1252.h"

namespace korvel {

namespace {

using TTextKey = std::array<uint8_t, kTextIndexKeyLength>;

// Key layout: the value byte, the field number, the word, the RecordID.
constexpr size_t kFieldNumberOffset = 1;
// The field number's two bytes fill offsets 1 and 2, so the word starts at 3. A search key cut off
// after some letters therefore still names exactly one field.
constexpr size_t kWordOffset = 3;
// The RecordID takes the last four bytes, after the whole word area, so keys of the same field and
// word lie together whatever record they belong to.
constexpr size_t kKeyRecordIdOffset = TTextIndex::kTextKeyWordEnd;
// BLOBs opened for trigger handlers are never written, so their content
// is no change either.

bool IsPrefixWord(std::string_view word) { return !word.empty() && word.back() == '*'; }

// The text a string field holds, as the splitter reads it: single-byte text
// up to its terminator; a wide-character field's units in Windows-1252 (a
// unit the code page lacks becomes a byte that is no word character).
std::string StringFieldText(const TFieldDescriptorBlock& field, const uint8_t* value) {
    // The caller passes the address after the field's leading null byte, so one byte of the
    // physical size is already used: a size of 21 leaves a room of 20. A size of zero gives no
    // room instead of wrapping around.
    const size_t room = field.PhysicalSize() > 0 ? field.PhysicalSize() - 1u : 0;
    if (field.Subtype() != kSubtypeWideChar) {
        return std::string(reinterpret_cast<const char*>(value),
                           strnlen(reinterpret_cast<const char*>(value), room));
    }
    std::string text;
    // Whole 16-bit units only: with a room of 20 the last unit read starts at 18, and an odd byte
    // at the end is ignored.
    for (size_t i = 0; i + 1 < room; i += 2) {
        const uint16_t unit = GetU16(value + i);
        if (unit == 0) break;
        const uint8_t byte = platform::UnicodeToCp1252(unit);
        // Converting the byte back shows whether the unit really has a place in the code page. If
        // it comes back as something else, a zero byte is stored, which splits the text there
        // instead of indexing a wrong letter.
        text.push_back(platform::Cp1252ToUnicode(byte) == unit ? static_cast<char>(byte) : '\0');
    }
    return text;
}

}  // namespace

// ---- Words and keys ---------------------------------------------------------------------------

void TTextIndex::SplitWords(std::string_view fieldName, std::string_view text, bool wildcards, bool countMode,
                            TLocaleStringList& words) {
    // Three kinds of call come through here: search text with wildcards, text to be indexed with
    // neither flag, and text to be counted with countMode. The engine call takes countMode before
    // wildcards, the reverse of this method's order, and both are bool, so a swap would compile
    // unnoticed.
    words.SetLocaleId(core_.LocaleId());
    core_.Directory().Engine().SplitTextIntoWords(core_.TableName(), fieldName, text, words,
                                                  params_.GetSpaceChars(), params_.GetIncludeChars(),
                                                  countMode, wildcards, kTextIndexKeyWordLength);
}

bool TTextIndex::IsStopWord(std::string_view word) {
    int32_t index = 0;
    return params_.GetStopWords().Find(word, index);
}

// Fills all kTextIndexKeyLength bytes of the caller's buffer. For "cat" the bytes are 1, the two
// of the field number, CAT at offsets 3 to 5, zeros up to the end of the word area, then the
// encoded RecordID.
void TTextIndex::BuildTextIndexKey(uint32_t localeId, int32_t fieldNumber, std::string_view word,
                                   uint32_t recordId, uint8_t* key) {
    // The zeros pad short words, so equal words give equal bytes and no leftovers of the buffer
    // enter the key.
    std::memset(key, 0, kTextIndexKeyLength);
    key[0] = 1;
    EncodeWordKey(static_cast<uint16_t>(fieldNumber), std::span<uint8_t, 2>(key + kFieldNumberOffset, 2));
    std::string upper(word.substr(0, kTextIndexKeyWordLength));
    UpperCaseOnLocale(localeId, upper);
    // The length is limited again here, so that upper-casing can't push the word into the
    // RecordID's bytes.
    std::memcpy(key + kWordOffset, upper.data(), std::min(upper.size(), kTextIndexKeyWordLength));
    EncodeIntegerKey(static_cast<int32_t>(recordId), std::span<uint8_t, 4>(key + kKeyRecordIdOffset, 4));
}

// Returns one key for each word that can be looked up. Stop words are left out because KeysOf
// never stores them, so an empty result means there was nothing to look up, not that no record
// matches.
std::vector<TTextSearchKey> TTextIndex::GetTextSearchKeys(int32_t fieldNumber, std::string_view searchText) {
    TLocaleStringList words;
    SplitWords(core_.Fields().GetTableFieldDef(fieldNumber).Name(), searchText, true, false, words);
    std::vector<TTextSearchKey> keys;
    for (int32_t i = 0; i < words.Count(); ++i) {
        std::string_view word = words.Strings(i);
        const bool prefix = IsPrefixWord(word);
        // A word with a star is not checked against the stop words: its stem may be one and still
        // begin other words that are indexed.
        if (prefix) {
            word.remove_suffix(1);
        } else if (IsStopWord(word)) {
            continue;
        }
        TTextSearchKey& key = keys.emplace_back();
        BuildTextIndexKey(core_.LocaleId(), fieldNumber, word, 0, key.Key.data());
        // Length says how much of the key has to match, and never includes the RecordID, which is
        // 0 here. "cat*" gives 3 + 3 = 6, so CATALOG matches too; plain "cat" compares the whole
        // word area, and its zero padding rules CATALOG out.
        key.Length = prefix ? static_cast<uint32_t>(kWordOffset + word.size()) : kTextKeyWordEnd;
    }
    return keys;
}

bool TTextIndex::IsTextIndexedField(int32_t fieldNumber) const {
    const TIndexDescriptor& index = core_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber);
    for (uint32_t position = 1; position <= index.KeyFieldCount(); ++position) {
        if (index.FieldNumber(position) == fieldNumber) return true;
    }
    return false;
}

// ---- The texts of a record ----------------------------------------------------------------------

std::optional<std::string> TTextIndexUpkeep::Text(int32_t fieldNumber, const uint8_t* record,
                                                  TMemoText memo) {
    // An empty result and an empty text mean different things: nullopt, possible only for
    // kModified, says the memo was not changed, while an empty text says the field has no words.
    // With kStored there is always a value, and callers dereference it without a check.
    const TFieldDescriptorBlock& field = core_.Fields().GetTableFieldDef(fieldNumber);
    std::string text;
    if (field.Type() == kFieldTypeString) {
        // A null string has no words.
        if (record[field.Offset()] != 0) text = StringFieldText(field, record + field.Offset() + 1);
    } else if (memo == TMemoText::kModified) {
        // The four bytes after the null byte are the handle under which an open BLOB is looked up.
        const TBlobBuffer* blob = blobs_.FindOpenBlob(GetI32(record + field.Offset() + 1));
        if (blob == nullptr || !blob->Modified() || blob->OpenMode == kBlobModeTriggers) return std::nullopt;
        text.assign(reinterpret_cast<const char*>(blob->Data()), static_cast<size_t>(blob->Size()));
    } else {
        std::vector<uint8_t> value;
        blobs_.ReadValue(field, record, value);
        text.assign(value.begin(), value.end());
    }
    // An empty text has no words, so the filter is not called for it.
    if (text.empty()) return text;
    // The filter's text takes the place of the field's own, both for stored and for modified
    // content, so old and new keys come from texts treated the same way.
    if (std::optional<std::string> filtered =
            core_.Directory().Engine().DoTextIndexFilter(core_.TableName(), field.Name(), text)) {
        return filtered;
    }
    return text;
}

// Expects index 31 to be the active index, since CompareKeys orders keys by the active one.
// Prepare and the callers of StoredKeys select it first.
std::vector<TTextIndexUpkeep::TTextKey> TTextIndexUpkeep::KeysOf(int32_t fieldNumber, std::string_view text,
                                                                 uint32_t recordId) {
    std::vector<TTextKey> keys;
    if (text.empty()) return keys;
    TLocaleStringList words;
    TTextIndex index(core_, tree_, blobs_, params_);
    index.SplitWords(core_.Fields().GetTableFieldDef(fieldNumber).Name(), text, false, false, words);
    keys.reserve(static_cast<size_t>(words.Count()));
    for (int32_t i = 0; i < words.Count(); ++i) {
        if (index.IsStopWord(words.Strings(i))) continue;
        TTextIndex::BuildTextIndexKey(core_.LocaleId(), fieldNumber, words.Strings(i), recordId,
                                      keys.emplace_back().data());
    }
    // Prepare merges two of these lists in step, which only works if both are in the order
    // CompareKeys gives.
    std::sort(keys.begin(), keys.end(), [this](const TTextKey& a, const TTextKey& b) {
        return core_.CompareKeys(a.data(), b.data(), kTextIndexKeyLength) < 0;
    });
    return keys;
}

// ---- Upkeep -----------------------------------------------------------------------------------

TTextIndexUpkeep::TChange TTextIndexUpkeep::Prepare(const uint8_t* fresh, const uint8_t* old) {
    // A null fresh record is a deletion, a null old record an insertion, and two records an
    // update; at least one must be given. Nothing is written to the tree here. Index 31 stays
    // selected afterwards, unlike in AddTextIndexEntriesFromFile, which puts the previous index
    // back.
    TChange change;
    const TIndexDescriptor& index = core_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber);
    if (index.KeyFieldCount() == 0) return change;
    // The keys are sorted as the index sorts them.
    core_.SelectIndexNumber(kTextIndexNumber);
    const uint32_t freshId = fresh != nullptr ? core_.GetRecordBufferID(fresh) : 0;
    const uint32_t oldId = old != nullptr ? core_.GetRecordBufferID(old) : 0;
    if (fresh == nullptr) {
        change.Removed = StoredKeys(old);
        return change;
    }
    for (uint32_t position = 1; position <= index.KeyFieldCount(); ++position) {
        const int16_t field = index.FieldNumber(position);
        // On an insertion a memo without modified content gives nullopt and adds no keys.
        if (old == nullptr) {
            if (std::optional<std::string> text = Text(field, fresh, TMemoText::kModified)) {
                const std::vector<TTextKey> keys = KeysOf(field, *text, freshId);
                change.Added.insert(change.Added.end(), keys.begin(), keys.end());
            }
            continue;
        }
        std::optional<std::string> now = Text(field, fresh, TMemoText::kModified);
        // An untouched memo under the same RecordID keeps its keys, so its stored content need not
        // be read at all.
        if (!now.has_value() && freshId == oldId) continue;
        const std::optional<std::string> was = Text(field, old, TMemoText::kStored);
        // A memo the change leaves alone still moves to the new RecordID.
        if (!now.has_value()) now = was;
        // Identical texts are settled here without splitting. Texts that differ only in case go
        // on, but their keys are upper-cased and cancel out in the merge.
        if (freshId == oldId && *now == *was) continue;
        // Words in both texts keep their keys; with the same RecordID those
        // keys are equal, so the sorted lists are merged on the key.
        const std::vector<TTextKey> before = KeysOf(field, *was, oldId);
        const std::vector<TTextKey> after = KeysOf(field, *now, freshId);
        size_t i = 0;
        size_t j = 0;
        // With CAT, DOG before and CAT, EMU after, CAT is skipped on both sides, DOG goes to
        // Removed and EMU to Added. If the RecordID changed from 7 to 9, no two keys are equal,
        // since the ID is part of the key, so each old key is removed and each new one added.
        while (i < before.size() || j < after.size()) {
            int order = 0;
            if (i == before.size()) {
                // A list that has run out counts as greater, so the rest of the other list is
                // taken whole.
                order = 1;
            } else if (j == after.size()) {
                order = -1;
            } else {
                order = core_.CompareKeys(before[i].data(), after[j].data(), kTextIndexKeyLength);
            }
            if (order < 0) {
                change.Removed.push_back(before[i++]);
            } else if (order > 0) {
                change.Added.push_back(after[j++]);
            } else {
                ++i;
                ++j;
            }
        }
    }
    return change;
}

// Returns whether the tree was altered. With onlyPresent a removed key is first looked up, and one
// that is absent is skipped without counting: two absent keys and nothing to add give false.
bool TTextIndexUpkeep::Apply(const TChange& change, int32_t number, bool onlyPresent) {
    if (change.Removed.empty() && change.Added.empty()) return false;
    // Other indexes are updated between Prepare and this call, so index 31 has to be selected
    // again before the tree is used.
    core_.SelectIndexNumber(kTextIndexNumber);
    bool changed = !change.Added.empty();
    for (const TTextKey& key : change.Removed) {
        if (!onlyPresent) {
            tree_.RemoveKey(key.data());
        } else if (tree_.KeyExists(key.data())) {
            tree_.DeleteKey(key.data());
        } else {
            continue;
        }
        changed = true;
    }
    for (const TTextKey& key : change.Added) tree_.InsertKey(key.data(), number);
    return changed;
}

// The keys the record should have, judged by its stored content. They are sorted within each field
// only, and the fields follow in the order of the index descriptor.
std::vector<TTextIndexUpkeep::TTextKey> TTextIndexUpkeep::StoredKeys(const uint8_t* record) {
    std::vector<TTextKey> keys;
    const TIndexDescriptor& index = core_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber);
    for (uint32_t position = 1; position <= index.KeyFieldCount(); ++position) {
        const int16_t field = index.FieldNumber(position);
        const std::vector<TTextKey> fieldKeys =
            KeysOf(field, *Text(field, record, TMemoText::kStored), core_.GetRecordBufferID(record));
        keys.insert(keys.end(), fieldKeys.begin(), fieldKeys.end());
    }
    return keys;
}

void TTextIndex::AddTextIndexEntriesFromFile(const uint8_t* record, int32_t number) {
    if (core_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber).KeyFieldCount() == 0) return;
    const int32_t previous = core_.ActiveIndex();
    // Puts the caller's index back on every way out, an exception included, so previous must be
    // read before index 31 is selected.
    platform::TOnExit restore([this, previous] { core_.SelectIndexNumber(previous); });
    core_.SelectIndexNumber(kTextIndexNumber);
    for (const TTextKey& key : TTextIndexUpkeep(core_, tree_, blobs_, params_).StoredKeys(record))
        tree_.InsertKey(key.data(), number);
}

// Checks one direction only: each key the record's texts call for must be in the tree under this
// number. Keys in the tree that the texts no longer call for are not noticed. A record without
// words passes.
bool TTextIndex::CheckTextIndexEntries(const uint8_t* record, int32_t number) {
    if (core_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber).KeyFieldCount() == 0) return true;
    const int32_t previous = core_.ActiveIndex();
    platform::TOnExit restore([this, previous] { core_.SelectIndexNumber(previous); });
    core_.SelectIndexNumber(kTextIndexNumber);
    const std::vector<TTextKey> keys = TTextIndexUpkeep(core_, tree_, blobs_, params_).StoredKeys(record);
    return std::all_of(keys.begin(), keys.end(),
                       [&](const TTextKey& key) { return tree_.KeyExistsForRecord(key.data(), number); });
}

// ---- TEXTSEARCH and TEXTOCCURS -------------------------------------------------------------------

namespace {

// Whether the word begins with the characters of the stem, without regard
// to case on the locale.
bool BeginsWith(uint32_t localeId, std::string_view word, std::string_view stem) {
    // Only the first stem.size() characters are compared, so the stem "cat" fits "Catalog". An
    // empty stem, from a lone star, fits every word.
    return stem.empty() || CompareTextOnLocale(localeId, word, stem, true, stem.size()) == 0;
}

}  // namespace

// Gives one number per search word, in their order: -1 for a stop word, 0 for a word that is
// absent, otherwise its occurrences. For the value "cat cats dog cat" and the search "cat* the
// dog", with "the" a stop word, that is 3, -1, 1.
std::vector<int32_t> TTextIndex::MatchSearchWords(std::string_view columnName, std::string_view value,
                                                  std::string_view searchText) {
    TLocaleStringList searchWords;
    SplitWords(columnName, searchText, true, false, searchWords);
    // The value passes through the same filter as indexed text, so this answer agrees with one
    // found through the index. The search text is not filtered.
    const std::optional<std::string> filtered =
        core_.Directory().Engine().DoTextIndexFilter(core_.TableName(), columnName, value);
    TLocaleStringList words;
    SplitWords(columnName, filtered ? std::string_view(*filtered) : value, false, true, words);
    std::vector<int32_t> matches;
    matches.reserve(static_cast<size_t>(searchWords.Count()));
    for (int32_t i = 0; i < searchWords.Count(); ++i) {
        std::string_view word = searchWords.Strings(i);
        int64_t occurrences = 0;
        // The star is tested before the stop words, as in GetTextSearchKeys; otherwise the two
        // would judge the same search differently.
        if (IsPrefixWord(word)) {
            word.remove_suffix(1);
            // Several words can share a stem, so the whole list is walked and their counts added
            // up.
            for (int32_t j = 0; j < words.Count(); ++j) {
                if (BeginsWith(core_.LocaleId(), words.Strings(j), word))
                    occurrences += TextIndexWordNumber(words, j);
            }
        } else if (IsStopWord(word)) {
            // The value -1 keeps a word that was never indexed apart from one that is truly
            // absent.
            occurrences = -1;
        } else if (int32_t index = 0; words.Find(word, index)) {
            occurrences = static_cast<int64_t>(TextIndexWordNumber(words, index));
        }
        // The sum is kept in 64 bits and capped at INT32_MAX, so a large count can't wrap into a
        // negative number and pass for a stop word.
        matches.push_back(static_cast<int32_t>(std::min<int64_t>(occurrences, INT32_MAX)));
    }
    return matches;
}

// Every search word has to occur, except stop words, which don't count against the match: 3, -1, 1
// is true and 3, 0, 1 is false. A search text with no words, or only stop words, matches any
// value.
bool TTextIndex::TextSearch(std::string_view columnName, std::string_view value,
                            std::string_view searchText) {
    const std::vector<int32_t> matches = MatchSearchWords(columnName, value, searchText);
    return std::none_of(matches.begin(), matches.end(), [](int32_t occurrences) { return occurrences == 0; });
}

// Adds up the occurrences, with stop words counting as zero. A missing word doesn't cancel the
// others: 3, 0, 1 gives 4 here although TextSearch answers false.
int32_t TTextIndex::TextOccurs(std::string_view columnName, std::string_view value,
                               std::string_view searchText) {
    int64_t total = 0;
    for (int32_t occurrences : MatchSearchWords(columnName, value, searchText))
        total += std::max(occurrences, 0);
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace korvel
