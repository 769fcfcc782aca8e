// The engine's field values for the program: the type and subtype codes of
// a field (kFieldTypeString, kFieldTypeFloat with kSubtypeMoney, ...), the
// field and index descriptors a table is created with, and the
// little-endian codec (GetI32, PutF64, ...) of the value bytes a cursor
// reads and writes. A value has the same bytes wherever it lives.
#pragma once

#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
