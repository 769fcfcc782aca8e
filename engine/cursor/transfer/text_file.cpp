/*
 * Moves bytes between a transfer and one file of the engine's file registry. The constructor
 * creates or opens the file and keeps its handle; Size, Read and Write pass that handle on and
 * share its position, and the destructor gives it back. Failed reads and writes become engine
 * errors carrying the database and file names.
 */
#include "engine/cursor/transfer/text_file.h"

#include <limits>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/files/base_file.h"

namespace korvel {

TTextFile::TTextFile(TDataEngine& engine, std::string_view databaseName, std::string_view name, bool create)
    : engine_(engine), databaseName_(databaseName), name_(name) {
    // A positive result is the handle; anything else is a negated error code, so -11010 is raised
    // as 11010.
    int32_t result = 0;
    if (create) {
        result = engine_.CreateFile(name_, false, false, false, file_);
    } else {
        bool readOnly = true;
        bool readOnlyAttribute = false;
        result = engine_.OpenFile(name_, false, false, false, false, readOnly, readOnlyAttribute, file_);
    }
    // The file layer has recorded the system's error for this raise.
    if (result <= 0) engine_.RaiseError(static_cast<uint16_t>(-result), databaseName_, name_);
    handle_ = result;
}

TTextFile::~TTextFile() { engine_.CloseFile(file_, false, handle_); }

int64_t TTextFile::Size() {
    const int64_t size = file_->SeekFile(handle_, kSeekFromEnd, 0);
    file_->SeekFile(handle_, kSeekFromBeginning, 0);
    return size;
}

size_t TTextFile::Read(char* buffer, size_t count) {
    // The file layer counts in 32 bits, so one call returns at most INT32_MAX bytes, even when
    // count is larger.
    const int32_t got =
        file_->ReadData(handle_, buffer, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
    if (got < 0) {
        engine_.CaptureOSError();
        engine_.RaiseError(kErrReadFile, databaseName_, name_);
    }
    return static_cast<size_t>(got);
}

void TTextFile::Write(const char* data, size_t count) {
    while (count > 0) {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
        // A short write counts as failure too.
        if (file_->WriteData(handle_, data, piece) != piece) {
            engine_.CaptureOSError();
            engine_.RaiseError(kErrWriteFile, databaseName_, name_);
        }
        data += piece;
        count -= static_cast<size_t>(piece);
    }
}

}  // namespace korvel
