// The part that the headers of the three table files (record, index and
// BLOB file) have in common. Each header is 512 bytes and begins alike:
//
//   offset 0   u32       change counter: moves at every header write, so other
//                        processes can tell that the file changed
//   offset 4   4 bytes   reserved, 0
//   offset 8   byte      file format version, kCurrentTableVersion (6)
//   offset 9   16 bytes  signature digest of the engine that created the file
//   offset 25  i32       head of the file's free chain, 0 when empty
//   offset 29  i32       next buffer number: buffers in the file + 1
//
// The rest of each header is the file's own.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

constexpr int64_t kTableHeaderSize = 512;
constexpr size_t kHeaderChangeCountOffset = 0;
constexpr size_t kHeaderVersionOffset = 8;
constexpr size_t kHeaderSignatureOffset = 9;
constexpr size_t kHeaderFreeChainOffset = 25;
constexpr size_t kHeaderNextBufferOffset = 29;

// Starts a new header image: all zero but the current version, the engine's
// signature digest and next buffer number 1.
inline void InitCommonHeader(const TDataEngine& engine, uint8_t* header) {
    std::memset(header, 0, kTableHeaderSize);
    header[kHeaderVersionOffset] = kCurrentTableVersion;
    std::memcpy(header + kHeaderSignatureOffset, engine.SignatureDigest().data(), 16);
    PutI32(header + kHeaderNextBufferOffset, 1);
}

// Checks the version and signature of a header just read. A known older
// version raises 12035 (the upgrade converts it), any other version 12036;
// a digest of neither the engine's signature nor the default signature
// raises 12036, so files made with the default signature open everywhere
// and files made with a changed signature only where it matches.
inline void CheckCommonHeader(TDataEngine& engine, const uint8_t* header, std::string_view databaseName,
                              std::string_view tableName) {
    const uint8_t version = header[kHeaderVersionOffset];
    if (version != kCurrentTableVersion) {
        engine.RaiseError(TDataEngine::IsKnownTableVersion(version) ? kErrWrongVersion : kErrInvalidFile,
                          databaseName, tableName);
    }
    TMd5Digest digest;
    std::memcpy(digest.data(), header + kHeaderSignatureOffset, 16);
    static const TMd5Digest kDefaultDigest = Md5DigestString(kDefaultEngineSignature);
    if (!Md5DigestsEqual(digest, engine.SignatureDigest()) && !Md5DigestsEqual(digest, kDefaultDigest)) {
        engine.RaiseError(kErrInvalidFile, databaseName, tableName);
    }
}

}  // namespace korvel
