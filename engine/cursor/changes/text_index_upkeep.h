// Keeping the full-text index (index 31) in step with the records of a
// cursor's table.
//
// A change finds the keys it removes and adds before it touches anything
// (Prepare), because a memo's new content is known only while its open BLOB
// is still marked modified, and its old content only while its chain is
// still stored; it applies them after the other indexes (Apply), inside the
// same change scope, so a failure there is dropped with the rest of the
// change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/formats/index_file.h"

namespace korvel {

class TBlobValues;
class TCursorCore;
class TIndexTree;
class TTextIndexParams;

class TTextIndexUpkeep {
public:
    using TTextKey = std::array<uint8_t, kTextIndexKeyLength>;
    // The keys one change removes from and adds to the text index.
    struct TChange {
        std::vector<TTextKey> Removed;
        std::vector<TTextKey> Added;
    };

    TTextIndexUpkeep(TCursorCore& core, TIndexTree& tree, TBlobValues& blobs, TTextIndexParams& params)
        : core_(core), tree_(tree), blobs_(blobs), params_(params) {}
    // Insert (old nullptr), modify, or delete (fresh nullptr): the keys that
    // leave and that come. A modify compares each touched field's old and
    // new keys and keeps those in both.
    TChange Prepare(const uint8_t* fresh, const uint8_t* old);
    // Removes (8965 for a key that is missing, unless onlyPresent) and
    // inserts the keys with the record number; true when a key changed.
    // Leaves index 31 active.
    bool Apply(const TChange& change, int32_t number, bool onlyPresent);
    // The keys of every word of the record, memo contents as stored (index
    // 31 must be active).
    std::vector<TTextKey> StoredKeys(const uint8_t* record);

private:
    // What a record's memo fields give: the content of a modified open BLOB
    // (other memos are left out, untouched by the change), or the stored
    // value (an open BLOB's content as the buffer holds it).
    enum class TMemoText { kModified, kStored };
    // The text of table field n of the record, through the text filter
    // hook; nothing for a memo the change leaves alone.
    std::optional<std::string> Text(int32_t fieldNumber, const uint8_t* record, TMemoText memo);
    // The keys of the words of one field's text, stop words left out,
    // sorted as the text index sorts them (index 31 must be active).
    std::vector<TTextKey> KeysOf(int32_t fieldNumber, std::string_view text, uint32_t recordId);

    TCursorCore& core_;
    TIndexTree& tree_;
    TBlobValues& blobs_;
    TTextIndexParams& params_;
};

}  // namespace korvel
