/*
 * Translates the fixed-offset header of an older table into the current header image, field by
 * field. The encrypted flag decides whether the two stored texts are unscrambled on the way, and
 * ReadTableHeader then matches the returned password against the session's.
 */
#include "engine/cursor/maintenance/older_table_header.h"

#include <cstring>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/string_routines.h"

namespace korvel {

namespace {

// A short string of at most maxLength characters, unscrambled when asked.
std::string ReadOlderText(const uint8_t* p, size_t maxLength, bool scrambled) {
    // The cap keeps a bad length byte inside its field: 200 at offset 35 gives 50 characters,
    // ending at byte 85, before the encrypted flag.
    const size_t length = std::min<size_t>(p[0], maxLength);
    std::string text(reinterpret_cast<const char*>(p + 1), length);
    // Works on the copy, so the source header stays as read.
    if (scrambled && !text.empty())
        ScrambleBuffer(text.data(), text.size(), kOlderHeaderLowSeed, kOlderHeaderHighSeed);
    return text;
}

}  // namespace

void ConvertOlderDataHeader(const TDataEngine& engine, const uint8_t* older, TDataHeaderImage& header,
                            std::string& password) {
    // Clears leftovers of the caller's raw read, so older must not point into header.bytes.
    header.bytes.fill(0);
    const bool encrypted = older[86] != 0;
    header.SetChangeCount(GetU32(older + 0));
    header.SetBlobBlockSize(GetU32(older + 4));
    header.SetVersion(older[8]);
    header.SetSignature(engine.SignatureDigest());
    header.SetFreeRecordHead(GetI32(older + 9));
    header.SetNextRecordNumber(GetI32(older + 13));
    header.SetRecordIdCounter(GetI32(older + 17));
    header.SetAutoIncCounter(GetI32(older + 17));
    header.SetRecordCount(0);
    header.SetRecordLength(GetU16(older + 21));
    header.SetFieldCount(GetU16(older + 23));
    header.SetBlobFieldCount(GetU16(older + 25));
    header.SetRawLastUpdated(GetF64(older + 27));
    header.SetDescription(ReadOlderText(older + 35, 50, encrypted));
    header.SetEncrypted(encrypted);
    header.SetLocaleId(MakeLocaleId(GetU16(older + 103), GetU16(older + 105)));
    header.SetUserMajorVersion(GetU16(older + 107));
    header.SetUserMinorVersion(GetU16(older + 109));
    header.SetBlobSequence(GetI32(older + 112));
    header.SetIndexPageSize(4096);
    // Set even for an unencrypted table; ReadTableHeader checks the encrypted flag before using
    // it.
    password = ReadOlderText(older + 87, 15, encrypted);
}

}  // namespace korvel
