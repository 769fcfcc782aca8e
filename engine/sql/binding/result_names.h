// The names of result columns: an AS or column name cut to its last 60 characters, or a name made from
// the column and the aggregate ("Sum Of Price", "Count Of *", "Expression"), then made unique among the
// earlier result names and the two reserved field names by a "_1", "_2", ... suffix.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

// The name a column gets from its base (a column name; empty for a computed item) and aggregate kind
// (0 none, 1 SUM, 2 RUNSUM, 3 MIN, 4 MAX, 5 AVG, 6 STDDEV, 8 COUNT).
std::string GenerateResultName(std::string_view base, uint8_t aggregateKind);

// The candidate (a name the field has, else the generated one) cut to its last 60 characters and made
// to differ, ignoring case, from "RecordID", "RecordHash" and every earlier name: candidate + "_" + n
// with n counting from 1, the candidate part cut from the front so that the whole stays within 60.
std::string UniqueResultName(std::string_view candidate, std::span<const std::string> earlierNames);

}  // namespace korvel
