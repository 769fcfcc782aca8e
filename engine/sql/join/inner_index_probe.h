// TInnerIndexProbe: the inner rows of a join whose filter is one equality answered through an index of
// the inner table (the usual join of a lookup table on its key). For each outer row the index range of
// the outer value gives the candidate records directly, where the filter on the cursor would build
// bitmaps over every inner record, reposition the cursor and walk them: the cost of an outer row then
// follows its matches, not the size of the inner table.
//
// The matches of the outer values met are kept (their record numbers and images) with the inner table
// object (TTableKeptMatches), from one outer row to the next and from one statement to the next, so
// that a value seen before (the same store, aisle or unit on many rows of a list, the same product on
// many lists, the same list opened again after a change of another table) costs neither a walk down
// the index nor a read and test of its records. They hold while
// the content versions of the inner table's record and index caches are those they were read under:
// any change of the table, by this process (a buffer marked modified) or by another one (seen when the
// table's lock is taken at the start of each statement and on each read, which drops the cache), moves
// a version and drops them all. Only small matches of tables without BLOB fields are kept, within a
// bound of memory; the rest is read each time.
//
// The join filter's constant is evaluated again for an outer row only when it is needed. Where it takes
// the value of an outer column as it is read (the usual ON a.x = b.y of columns of one type), the key of
// the outer value is made from that column's bytes in the outer row, and a value whose matches are kept
// costs no evaluation; the constant is brought to the outer row before the filter reads or tests
// anything.
//
// The candidates come in ascending record order and are read by number through the inner cursor;
// a record deleted meanwhile is passed over. Where the outer value has no key form on the index (a
// fraction against an integer column), every record is a candidate, as the record-by-record test of the
// filter would take them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/sql/join/kept_matches.h"
#include "engine/sql/query/inner_rows.h"

namespace korvel {

class TExpToken;
class TFilter;
class TSourceTable;

class TInnerIndexProbe final : public TInnerRows {
public:
    // The probe for the join filter, which stays inactive on the cursor; null when the filter is not one
    // equality an index answers, or the cursor has an active filter or range of its own that the
    // candidates would also have to pass.
    static std::unique_ptr<TInnerIndexProbe> Build(TSourceTable& inner, TFilter& filter);

    void Probe() override;
    bool Step(bool forward) override;
    void Rewind(bool forward) override;
    bool Exhausted(bool forward) const override { return forward ? next_ >= CandidateEnd() : next_ == 0; }

private:
    // A value's key, written in place: it grows to the longest key met and is then reused, so that
    // making the key of an outer row allocates nothing.
    struct TKey {
        std::vector<char> bytes;
        size_t size = 0;

        char* Resize(size_t newSize) {
            if (newSize > bytes.size()) bytes.resize(newSize);
            size = newSize;
            return bytes.data();
        }
        std::string_view View() const { return {bytes.data(), size}; }
        [[gnu::always_inline]] bool operator==(const TKey& other) const {
            return size == other.size &&
                   TKeptMatches::SameBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           reinterpret_cast<const uint8_t*>(other.bytes.data()), size);
        }
    };

    // One past the last position a forward step may try: the whole matches', the allocated records' or
    // the candidates' count.
    size_t CandidateEnd() const {
        return whole_ ? wholeCount_ : allRecords_ ? allocated_ : candidates_.size();
    }

    TInnerIndexProbe(TSourceTable& inner, TFilter& filter, const TExpToken* constant)
        : inner_(inner), filter_(filter), constant_(constant) {}

    // Loads the record into the inner table's record buffer when it is live and passes the join filter.
    bool LoadMatch(int32_t number);
    // Evaluates the filter's constants for the present outer row.
    void RefoldFilter();
    // The key ValueKey gives the constant once refolded, made from the outer column's bytes; false when
    // the constant is not read straight from one outer column (its key then needs the refold).
    bool OuterValueKey(const TExpToken& constant, TKey& key);
    // Finds the outer column the constant is read from, and how its key is made, at the first probe.
    void FindOuterColumn(const TExpToken& constant);
    // The inner table's kept matches of this equality's column and case rule, emptied first unless they
    // still hold for the table's present caches. Asked for at each use: the table owns it, and the one
    // found last is taken again only while the table's stores are as they were then.
    TKeptMatches& Kept();
    TKeptMatches& KeptAnew(TDataTable& table);
    // Notes the table's cache versions the present matches hold for (those the store keeps).
    void NoteWholeVersions(const TKeptMatches& kept);

    TSourceTable& inner_;
    TFilter& filter_;
    // The equality's constant when the matches of the table may be kept, else null. The filter's tree is
    // made once per execution, as the probe is, so the node found at the start stays the constant.
    const TExpToken* constant_;
    std::vector<int32_t> candidates_;  // ascending record numbers
    bool allRecords_ = false;          // every allocated record is a candidate (candidates_ unused)
    uint32_t allocated_ = 0;           // the allocated records when allRecords_ was set
    size_t next_ = 0;                  // forward: the next position to try; backward: one past it
    // The present outer value's matches when read whole (or found kept): their record numbers and
    // images, the first wholeCount_ of each (found kept, the vectors are not shrunk).
    bool whole_ = false;
    size_t wholeCount_ = 0;
    std::vector<int32_t> wholeRecords_;
    std::vector<uint8_t> wholeImages_;
    TKey key_;       // the present outer value's key
    TKey probeKey_;  // the key of the value asked for, compared with key_ before it replaces it
    // Whether the present matches were read whole under the versions noted here, unchanged by the reads:
    // they serve the same value again while the table's caches keep these versions.
    bool wholeVersions_ = false;
    TContentVersion wholeDataVersion_;
    TContentVersion wholeIndexVersion_;
    // The store Kept found last, with the table object and the memo state it was found in.
    TKeptMatches* keptStore_ = nullptr;
    const TDataTable* keptTable_ = nullptr;
    TTableKeptMatches* keptMemo_ = nullptr;
    uint64_t keptGeneration_ = 0;
    // The outer column the constant is read from, found at the first probe; null when the constant is
    // anything else, or when a key made from the column's bytes once differed from the refolded one.
    // The column's field, fixed while the outer cursor is open, is looked up once: its offset in the
    // outer row, its value bytes and whether it is text.
    bool outerChecked_ = false;
    const TExpToken* outerColumn_ = nullptr;
    TSourceTable* outerTable_ = nullptr;
    uint32_t outerOffset_ = 0;
    uint32_t outerSize_ = 0;
    bool outerText_ = false;
};

}  // namespace korvel
