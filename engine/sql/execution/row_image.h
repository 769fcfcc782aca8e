// The canonical bytes of a result row, the one form every digest comparison of result rows uses
// (DISTINCT, and the set operations that merge rows by digest): two rows with equal values have equal
// bytes, whatever buffers they were built in.
#pragma once

#include <cstdint>

#include "engine/storage/crypto/md5.h"

namespace korvel {

class TDataCursor;

// Rewrites the stored fields of a row of the cursor's table in canonical form: a NULL field's value
// bytes zero, a string's bytes after its terminator zero, a float zero without its sign. BLOB
// references are left as they are.
void CanonicalizeRow(const TDataCursor& cursor, uint8_t* row);

// The MD5 digest of the canonical row's table record after its 25-byte header (calculated fields of
// the cursor left out). The row is canonicalised in place first.
TMd5Digest CanonicalRowDigest(const TDataCursor& cursor, uint8_t* row);

}  // namespace korvel
