// The full-text index (index 31) of a cursor's table: the words of field
// texts, the keys of those words, and the per-record answers of TEXTSEARCH
// and TEXTOCCURS.
//
// Index 31 holds one 68-byte key per distinct word of each text-indexed
// field of each record: the byte 1, the field number (big-endian), the word
// upper-cased on the table's locale and zero-padded to 61 bytes, the
// record's RecordID in the integer key encoding; its leaf links are record
// numbers. Words come from the table's text-index parameters (loaded
// first): runs of include characters ended by space characters, stop words
// never indexed. Its upkeep is part of insert, modify and delete
// (changes/text_index_upkeep.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/formats/index_file.h"

namespace korvel {

class TBlobValues;
class TCursorCore;
class TIndexTree;
class TLocaleStringList;
class TTextIndexParams;

// One word of a search text as the text index looks for it: the key
// (RecordID 0) and how many of its leading bytes a matching key shares
// with it: 3 + the word's length for a word ending in '*' (a prefix, the
// '*' left out), else TTextIndex::kTextKeyWordEnd (the whole word).
struct TTextSearchKey {
    std::array<uint8_t, kTextIndexKeyLength> Key{};
    uint32_t Length = 0;
};

class TTextIndex {
public:
    // The key length of a whole word (3 + 61 bytes, RecordID left out).
    static constexpr uint32_t kTextKeyWordEnd = 64;

    // The index works on the cursor's core, the B-tree of its active index (index 31 while keys change),
    // its open BLOBs (a memo's value before it is stored) and its table's text-index parameters.
    TTextIndex(TCursorCore& core, TIndexTree& tree, TBlobValues& blobs, TTextIndexParams& params)
        : core_(core), tree_(tree), blobs_(blobs), params_(params) {}

    // The distinct words of a text, sorted without regard to case on the
    // table's locale: each word at most 61 characters (longer runs cut),
    // characters of neither set dropped without ending a word, each word
    // offered to the token filter hook with the field's name. With wildcards
    // '*' belongs to words. Each word carries (TextIndexWordNumber) its
    // occurrences in count mode, else its first position. No text filter.
    void SplitWords(std::string_view fieldName, std::string_view text, bool wildcards, bool countMode,
                    TLocaleStringList& words);
    // Whether the word is a stop word of the table (no regard to case).
    bool IsStopWord(std::string_view word);
    // Fills the 68 bytes of the key of a word (cut to 61 characters) of
    // table field n for the RecordID, upper-cased on the locale.
    static void BuildTextIndexKey(uint32_t localeId, int32_t fieldNumber, std::string_view word,
                                  uint32_t recordId, uint8_t* key);
    // The words of a search text for table field n, split with wildcards,
    // in the order of the word list; stop words are left out, so a text of
    // stop words alone gives none.
    std::vector<TTextSearchKey> GetTextSearchKeys(int32_t fieldNumber, std::string_view searchText);
    // Whether table field n is a field of the text index.
    bool IsTextIndexedField(int32_t fieldNumber) const;
    // TEXTSEARCH over one value: true when every word of the search text
    // (split with wildcards) matches a word of the value (passed through
    // the text filter hook with the column's name): a word ending in '*'
    // when some word begins with the characters before it, a stop word
    // always, any other word when the value holds it.
    bool TextSearch(std::string_view columnName, std::string_view value, std::string_view searchText);
    // TEXTOCCURS: the occurrences, summed over the search words, of the
    // value's words they match (a stop word counts none).
    int32_t TextOccurs(std::string_view columnName, std::string_view value, std::string_view searchText);
    // Rebuild and verify: every word of the record, memo contents read from
    // the BLOB file, goes into the text index with the record number; the
    // check answers whether each word's key is there with that number.
    // Both leave the active index as it was.
    void AddTextIndexEntriesFromFile(const uint8_t* record, int32_t number);
    bool CheckTextIndexEntries(const uint8_t* record, int32_t number);

private:
    // Per word of a search text (split with wildcards) what it finds in the
    // value (split in count mode after the text filter hook): the
    // occurrences of the value's words it matches, -1 for a stop word.
    std::vector<int32_t> MatchSearchWords(std::string_view columnName, std::string_view value,
                                          std::string_view searchText);

    TCursorCore& core_;
    TIndexTree& tree_;
    TBlobValues& blobs_;
    TTextIndexParams& params_;
};

}  // namespace korvel
