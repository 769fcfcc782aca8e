// Verify and repair of a whole table.
#pragma once

#include "engine/cursor/core/call_options.h"

namespace korvel {

class TDataCursor;

// Checks the closed table's three files and, unless VerifyOnly, mends what
// it finds: headers, every record's RecordID, hash and BLOB references, the
// BLOB chains, the free-record chain, the text-index parameters, the indexes
// (rebuilt from the records when they do not match) and the header counters.
// Every finding is one line for the cursor's log handler; true when there
// was none. Needs an exclusive cursor (10253), and for a repair a writable
// one (11013); opens and closes the table itself. A verify writes nothing. A
// repair that fails part-way puts the files back as they were before it
// began. Records are deleted only with status 1; every other status is a
// live record.
bool VerifyAndRepairTable(TDataCursor& cursor, const TRepairOptions& options);

}  // namespace korvel
