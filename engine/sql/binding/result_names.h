// The names of result columns: an AS or column name cut to its last 60 characters, or a name made from
// the column and the aggregate ("Sum Of Price", "Count Of *", "Expression"), then made unique among the
// earlier result names and the two reserved field names by a "_1", "_2", ... suffix.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/storage/core/locale_routines.h"

namespace korvel {

struct TLastResultNames;

// The name a column gets from its base (a column name; empty for a computed item) and aggregate kind
// (0 none, 1 SUM, 2 RUNSUM, 3 MIN, 4 MAX, 5 AVG, 6 STDDEV, 8 COUNT).
std::string GenerateResultName(std::string_view base, uint8_t aggregateKind);

// The candidate (a name the field has, else the generated one) cut to its last 60 characters and made
// to differ, ignoring case, from "RecordID", "RecordHash" and every earlier name: candidate + "_" + n
// with n counting from 1, the candidate part cut from the front so that the whole stays within 60.
std::string UniqueResultName(std::string_view candidate, std::span<const std::string> earlierNames);

// The names of one select list as they are given, each made unique against those before it: Add gives
// the name UniqueResultName gives against the names added so far. A name is tested against the earlier
// ones by its equality key where it has one (one look-up), and compared with each only where a key
// cannot decide, so that a long list is not named by comparing every pair.
//
// The same statement run again names the same list: each thread keeps the last list it named (its
// candidates, names and the default locale they were compared on), and a list that begins with the same
// candidates, byte for byte, on the same locale takes their names from it without comparing. At the
// first candidate that differs the names so far are keyed as Add would have keyed them, and naming goes
// on as usual; the list named last is kept when the names go.
class TResultNames {
public:
    // Room for as many names as expected, taken once.
    explicit TResultNames(size_t expected = 0);
    ~TResultNames();
    TResultNames(const TResultNames&) = delete;
    TResultNames& operator=(const TResultNames&) = delete;
    // The unique name of the candidate, which joins the names.
    const std::string& Add(std::string_view candidate);
    std::span<const std::string> Names() const;

private:
    // Leaves the last list's names: the reserved names and the names so far are keyed.
    void StopReplaying();
    bool Taken(std::string_view name);
    bool HasKey(const std::string& key) const;
    void InsertKey(const std::string& key);

    uint32_t localeId_;
    // Whether every name so far came from the thread's last list, last_; the list this naming leaves
    // for the next once it is not.
    bool replaying_ = true;
    std::shared_ptr<const TLastResultNames> last_;
    // How many names came from last_: names_ holds them only once it no longer serves.
    size_t replayed_ = 0;
    size_t expected_;
    std::shared_ptr<TLastResultNames> next_;
    TShortTextComparer comparer_;
    std::vector<std::string> names_;
    // The candidates given, kept once the last list no longer serves (while it does, they are its own).
    std::vector<std::string> candidates_;
    // The keys of the reserved names and of the names added that have keys, and the positions of the
    // names that have none. A select list is mostly short: its keys are looked through one by one
    // (no hashing, no node per key) until there are more than kScannedKeys, and then also held in a
    // hash set that answers for them.
    static constexpr size_t kScannedKeys = 32;
    std::vector<std::string> keys_;
    std::unordered_set<std::string> keySet_;
    std::vector<size_t> unkeyed_;
    bool reservedKeyed_ = false;
    // The equality key of the name Taken tested last, and whether it has one.
    std::string key_;
    bool lastKeyed_ = false;
};

}  // namespace korvel
