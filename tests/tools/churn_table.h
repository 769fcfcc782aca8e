// The table of the self-describing records of churn_records.h, for tests
// where one process changes a table while another reads it.
#pragma once

#include "tests/tools/churn_records.h"
#include "tests/tools/cursor_fixture.h"

namespace testing_support {

// Code (integer, unique primary index), Name (string, case-insensitive index
// on a locale), Qty (integer, descending index), Note (integer, in no
// index): the table of these records.
inline korvel::TCreateTableParams ChurnTable() {
    using namespace korvel;
    TCreateTableParams params;
    params.LocaleId = 0x0409;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 16),
                     FieldDef(3, "Qty", kFieldTypeInteger), FieldDef(4, "Note", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByName", {2}, false);
    params.Indexes[1].SetCaseInsensitive(true);
    params.Indexes[2] = IndexDef("ByQtyDown", {3}, false);
    params.Indexes[2].SetFieldDescending(1, true);
    params.SecondaryIndexCount = 2;
    return params;
}

}  // namespace testing_support
