// The upgrade of tables written by older versions of the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

class TDataCursor;

// Converts the cursor's closed table of an older file version (0 to 5) into
// the current format, with one log line per step; the old files stay beside
// the table under the upgrade extensions. A table of the current or a later
// version is only logged. Needs an exclusive (10253), writable (11013)
// cursor; 10498 when the session lacks the table's password. The files are
// switched only once the converted table is complete: a failure leaves the
// old files as they were. The cursor's log and stepped-progress handlers are
// removed when it ends.
void UpgradeOlderTable(TDataCursor& cursor);

// A minimum, maximum or default text of an older table, read in the current
// regional formats, as its canonical text; a text that reads as nothing (or
// a type without such texts) comes back unchanged.
void ConvertOldValueText(std::string_view text, uint8_t type, std::string& out);

}  // namespace korvel
