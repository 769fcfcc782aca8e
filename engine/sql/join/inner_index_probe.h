// TInnerIndexProbe: the inner rows of a join whose filter is one equality answered through an index of
// the inner table (the usual join of a lookup table on its key). For each outer row the index range of
// the outer value gives the candidate records directly, where the filter on the cursor would build
// bitmaps over every inner record, reposition the cursor and walk them: the cost of an outer row then
// follows its matches, not the size of the inner table.
//
// The candidate lists of the outer values met during one execution are kept, so that an outer value
// seen before (the same store, aisle or unit on many rows of a list) costs no walk down the index. They
// hold while the inner table's record and index files are unchanged: a change, by this process or by
// another one seen when a read takes the table's lock, drops them all. The records themselves are
// still read and tested each time, so a kept list never lets through a record that no longer matches.
//
// The candidates come in ascending record order and are read by number through the inner cursor;
// a record deleted meanwhile is passed over. Where the outer value has no key form on the index (a
// fraction against an integer column), every record is a candidate, as the record-by-record test of the
// filter would take them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/sql/join/inner_rows.h"

namespace korvel {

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

private:
    TInnerIndexProbe(TSourceTable& inner, TFilter& filter) : inner_(inner), filter_(filter) {}

    // The inner table's record and index change counts, which the kept lists hold under.
    std::pair<uint32_t, uint32_t> ChangeCounts() const;

    TSourceTable& inner_;
    TFilter& filter_;
    std::vector<int32_t> candidates_;  // ascending record numbers
    bool allRecords_ = false;          // every allocated record is a candidate (candidates_ unused)
    uint32_t allocated_ = 0;           // the allocated records when allRecords_ was set
    size_t next_ = 0;                  // forward: the next position to try; backward: one past it

    // Candidate lists by the outer value's type, null flag and bytes; bounded in keys and list length.
    std::unordered_map<std::string, std::vector<int32_t>> kept_;
    std::pair<uint32_t, uint32_t> keptCounts_{};
    std::string key_;  // the present outer value's key
};

}  // namespace korvel
