// A database's core directory for the program's reads and writes that need
// no dataset: TDataDirectory, the open data folder that
// TKORVELDatabase::CoreDirectory gives, with its tables, transactions and
// locks. Its header states what it owns and raises.
#pragma once

#include "engine/storage/database/data_directory.h"
