// Engine errors: the codes, their message texts, the exception that carries
// them, and the mapping of operating-system errors to codes.
//
// Every failure inside the engine is raised through TDataEngine::RaiseError
// with a code and the names that give it context. The raise fills the
// engine's last-error record and throws EKORVELEngineError, whose message is
// "KORVEL Engine Error # <code> <text>". Callers read the code back with
// GetEngineErrorCode; any other exception counts as code 11047.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"

namespace korvel {

// Error codes. The high byte groups related errors.
enum : uint16_t {
    // 0x22: cursor position and record state
    kErrBeginningOfTable = 8705,
    kErrEndOfTable = 8706,
    kErrRecordChanged = 8708,
    kErrNoCurrentRecord = 8709,
    kErrRecordNotFound = 8710,
    kErrEndOfBlob = 8711,
    // 0x23: damaged files
    kErrHeaderCorrupt = 8961,
    kErrDataBuffersCorrupt = 8962,
    kErrBlobBuffersCorrupt = 8963,
    kErrIndexBuffersCorrupt = 8965,
    // 0x24: reading and writing
    kErrReadFile = 9217,
    kErrWriteFile = 9218,
    // 0x25: limits
    kErrMaxRecordSize = 9477,
    kErrTableFull = 9479,
    kErrDatabaseFull = 9480,
    kErrTooManyFilters = 9482,
    kErrIndexLimits = 9487,
    kErrFieldLimits = 9492,
    kErrTooManyBlobs = 9494,
    kErrBlobLimits = 9498,
    // 0x26: key and value constraints
    kErrDuplicateKey = 9729,
    kErrBelowMinimum = 9730,
    kErrAboveMaximum = 9731,
    kErrRequiredField = 9732,
    // 0x27: invalid requests and lock-file locks
    kErrInvalidFieldName = 9985,
    kErrPrimaryIndexExists = 9993,
    kErrInvalidBlobOffset = 9998,
    kErrInvalidFieldDefinition = 10000,
    kErrInvalidDefaultOrConstraint = 10006,
    kErrIndexNameMissing = 10010,
    kErrInvalidPassword = 10015,
    kErrInvalidIndexName = 10022,
    kErrInvalidIndexFieldNumber = 10023,
    kErrInvalidKeySize = 10026,
    kErrIndexExists = 10027,
    kErrInvalidBlobLength = 10029,
    kErrInvalidBlobHandle = 10030,
    kErrTableInUse = 10031,
    kErrDuplicateFieldName = 10038,
    kErrInvalidFilterHandle = 10050,
    kErrFilter = 10051,
    kErrLockFileReadLock = 10221,
    kErrLockFileReadUnlock = 10222,
    kErrLockFileWriteLock = 10223,
    kErrLockFileWriteUnlock = 10224,
    kErrTableReadLock = 10225,
    kErrTableReadUnlock = 10226,
    kErrTableWriteLock = 10227,
    kErrTableWriteUnlock = 10228,
    kErrTransLock = 10229,
    kErrTransUnlock = 10230,
    // 0x28: table and record locks
    kErrTableLock = 10241,
    kErrTableUnlock = 10242,
    kErrNeedExclusive = 10253,
    kErrRecordLock = 10258,
    // 0x29: rights
    kErrPasswordRequired = 10498,
    // 0x2A: BLOB fields
    kErrInvalidBlobField = 10753,
    // 0x2B: operating system
    kErrFileNotFound = 11010,
    kErrTooManyOpenFiles = 11012,
    kErrAccessDenied = 11013,
    kErrInvalidFileHandle = 11014,
    kErrOutOfMemory = 11016,
    kErrInvalidDevice = 11023,
    kErrFileMoved = 11025,
    kErrUnknownOSError = 11047,
    // 0x2C: import, export, streams and triggers
    kErrImport = 11309,
    kErrExport = 11310,
    kErrLoadStream = 11312,
    kErrSaveStream = 11313,
    kErrTrigger = 11314,
    // 0x2E: SQL
    kErrSqlParse = 11949,
    kErrSqlExecute = 11950,
    // 0x2F: table versions
    kErrWrongVersion = 12035,
    kErrInvalidFile = 12036,
    // 0x30: index fields
    kErrInvalidIndexField = 12292,
    // 0x33: existing tables
    kErrTableExists = 13060,
    // 0x3A: compression
    kErrCompress = 15001,
    kErrDecompress = 15002,
    // 0x3E: locales
    kErrLocaleNotAvailable = 15878,
};

// Longest name or message text the last-error record keeps; longer ones are cut.
constexpr size_t kMaxErrorNameLength = 255;
// Longest code text in an exception's message.
constexpr size_t kMaxErrorTextLength = 254;

// The engine's last-error record: what the latest raise reported.
struct TLastErrorRecord {
    uint16_t Code = 0;
    uint32_t OSError = 0;  // Windows-numbered error of the failed file operation, 0 for none
    std::string DatabaseName;
    std::string TableName;  // for file errors: the file or table name
    std::string FieldName;
    std::string IndexName;
    std::string MessageText;  // detail of SQL, filter, import, export, stream and trigger errors
    int32_t Line = 0;
    int32_t Column = 0;
};

// The message template of a code, with its '%s' and '%u' places; nullptr
// for a code the engine does not define.
const char* EngineErrorTemplate(uint16_t code);

// The code's text filled from the record: each '%s' takes the name chosen by
// the nearest word before it (table or file: table name, database, field,
// index, and "-" the message text); "at line %u, column %u" takes line and
// column, "operating system error %u" the OS error. Unknown codes give
// "An unknown error occurred". At most kMaxErrorTextLength characters.
std::string FormatEngineErrorMessage(uint16_t code, const TLastErrorRecord& record);

// The engine error exception: a database error with the code and context of
// its raise.
class EKORVELEngineError : public platform::EDatabaseError {
public:
    // Takes code and context from the record; builds the message.
    explicit EKORVELEngineError(const TLastErrorRecord& record);

    uint16_t ErrorCode() const { return record_.Code; }
    uint32_t OSError() const { return record_.OSError; }
    const std::string& DatabaseName() const { return record_.DatabaseName; }
    const std::string& TableName() const { return record_.TableName; }
    const std::string& FieldName() const { return record_.FieldName; }
    const std::string& IndexName() const { return record_.IndexName; }
    const std::string& MessageText() const { return record_.MessageText; }
    int32_t Line() const { return record_.Line; }
    int32_t Column() const { return record_.Column; }

private:
    TLastErrorRecord record_;
};

// The code of an engine error; kErrUnknownOSError (11047) for any other exception.
uint16_t GetEngineErrorCode(const std::exception& error);
// The same for a caught exception of any type (std::current_exception()).
uint16_t GetEngineErrorCode(const std::exception_ptr& error);

// The engine code of a Windows-numbered operating-system error:
// 2, 3 -> 11010; 4 -> 11012; 5, 32, 65, 183 -> 11013; 6 -> 11014;
// 8, 14 -> 11016; 15 -> 11023; 17 -> 11025; any other -> 11047.
uint16_t MapOSError(uint32_t osError);

// The engine code, and the number, of the calling thread's last
// operating-system error.
uint16_t LastOSError();
uint32_t LastOSErrorCode();

}  // namespace korvel
