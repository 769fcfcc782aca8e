// The core cursor for the program's reads and writes that need no dataset:
// TDataCursor over one table of a core directory or over a statement's
// result, the cursor a dataset stands on. Its header states what it owns
// and raises.
#pragma once

#include "engine/cursor/core/data_cursor.h"
