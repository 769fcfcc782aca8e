// One prepared SQL statement on a core directory for the program's reads
// and writes that need no dataset: TQueryStatement, the statement a query
// component runs. Its header states what it owns and raises.
#pragma once

#include "engine/sql/statement/query_statement.h"
