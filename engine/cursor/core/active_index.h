// The active index of an open cursor: its number, the key layout taken from
// its descriptor, and the blocks of the indexes selected before. The
// cursor's index selection (SelectIndexNumber, ReloadIndex) sets the number
// and loads the keys; the rooms that walk and build keys read them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor_types.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"

namespace korvel {

class TCursorCore;

// One key field of an index as keys hold it, for building and comparing keys.
struct TKeySegment {
    int16_t FieldNumber = 0;
    // The table field's sizes for the key encoding (zero when the table
    // lacks the field: BuildKey then raises 9985).
    TFieldDescriptor Sizes;
    uint16_t KeySize = 0;
    bool Descending = false;
    bool Text = false;      // a string field
    bool WideText = false;  // a wide-character string field
};

// The fixed-size part of TIndexKeys: the key length, the number of key fields and the flags. The
// key fields' numbers and directions are in the segments only: this part is copied on every
// selection (a change selects each index in turn for every record).
struct TIndexKeyLayout {
    uint16_t KeyLength = 0;
    uint8_t KeyFieldCount = 0;
    uint8_t Compression = 0;
    bool Descending = false;
    bool Unique = false;
    bool CaseInsensitive = false;
    bool NoCounts = false;
    // Whether a key field sorts descending, and whether one is a string: without either, or with
    // no string on locale 0, two keys compare as their bytes do.
    bool DescendingSegment = false;
    bool TextSegment = false;
};

// What a cursor takes from an index descriptor to walk and build keys: the
// key layout, the flags and the key fields.
struct TIndexKeys : TIndexKeyLayout {
    std::vector<TKeySegment> Segments;
};

// The block of an index the cursor selected before, with the descriptor
// bytes it was built from: a change selects each index in turn for every
// record. A block is taken again only while the index descriptor and its
// key fields' descriptors hold the same bytes, so a descriptor changed by
// this cursor, another cursor or another process (read again with the
// header) builds the block anew.
struct TIndexBlock : TIndexKeys {
    // The index's name ("" for the primary index), read through TActiveIndex::Name.
    std::string Name;
    bool Built = false;
    std::array<uint8_t, kIndexDescriptorSize> Descriptor{};
    // Per key field: whether the table has it, and its descriptor's bytes.
    std::vector<std::pair<bool, std::array<uint8_t, kFieldDescriptorSize>>> Fields;
    bool Restructured = false;
    // The statement that took the block without comparing its bytes (TActiveIndex::Trust), or 0.
    uint64_t TrustedIn = 0;
};

struct TActiveIndex {
    // 0 primary, 1 to 30 secondary, 31 text, kRecordOrder, or
    // kNoIndexSelected between the open and the first selection.
    int32_t Number = kNoIndexSelected;
    // The key layout of index Number; empty in record order and for none.
    TIndexKeys Keys;
    // The blocks of the indexes selected before, by number.
    std::array<std::unique_ptr<TIndexBlock>, kIndexDescriptorCount> Blocks;
    // The block whose segments Keys holds, or -1. A selection copies the fixed-size part and trades
    // the segments with the block's (a change selects each index in turn for every record, and a
    // copy of the segments, field names and all, cost as much as the key built with them); the
    // block has them back before it is checked, built or lent again. Keys stays the one object its
    // holders read. The name stays in the block (trading it too cost a third of a selection).
    int32_t Lent = -1;
    // While a statement holds the table to itself and only inserts, nothing changes an index or
    // field descriptor: each block is compared with the descriptors once, at its first selection in
    // the statement, and taken as it stands after that. Trust is the statement's number, 0 outside.
    uint64_t Trust = 0;
    uint64_t LastTrust = 0;

    // The active index's name: "" for the primary index, record order and none.
    const std::string& Name() const;
    // The length of a bookmark: 4 in record order, else the key length.
    uint16_t KeyLength() const { return Number == kRecordOrder ? 4 : Keys.KeyLength; }
    // Loads Keys of index Number from the cursor's table: the block built
    // before while its bytes still hold, else one built anew (a key field
    // the table lacks is left for BuildKey to report).
    void Load(const TCursorCore& cursor);
    // Starts and ends the trust of a statement that holds the table to itself (see Trust); outside
    // one, and in each new one, every block is compared at its next selection.
    void BeginTrust() { Trust = ++LastTrust; }
    void EndTrust() { Trust = 0; }
};

}  // namespace korvel
