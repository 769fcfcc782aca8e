// Table-level values a cursor reports: from its open table, or from the
// header of the table's file when the cursor is closed; and the handler
// slots long operations report through.

#include <algorithm>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/handle/progress_meter.h"
#include "engine/storage/database/data_session.h"

namespace korvel {

TDataHeaderImage TDataCursor::ReadClosedHeader() {
    // The values of the header are plain also in an encrypted table: reading
    // them needs no password.
    TDataHeaderImage header;
    std::string password;
    ReadTableHeader(header, password, 255, false);
    return header;
}

int32_t TDataCursor::GetAutoIncCounter() {
    return table_ != nullptr ? table_->GetAutoIncCounter() : ReadClosedHeader().AutoIncCounter();
}

uint16_t TDataCursor::GetBlobBlockSize() {
    return table_ != nullptr ? table_->GetBlobBlockSize() : ReadClosedHeader().BlobBlockSize();
}

uint16_t TDataCursor::GetIndexPageSize() {
    return table_ != nullptr ? static_cast<uint16_t>(table_->GetIndexPageSize())
                             : ReadClosedHeader().IndexPageSize();
}

uint32_t TDataCursor::GetTableLocale() {
    return table_ != nullptr ? fieldList_.LocaleId : ReadClosedHeader().LocaleId();
}

uint16_t TDataCursor::GetUserMajorVersion() {
    return table_ != nullptr ? table_->GetUserMajorVersion() : ReadClosedHeader().UserMajorVersion();
}

uint16_t TDataCursor::GetUserMinorVersion() {
    return table_ != nullptr ? table_->GetUserMinorVersion() : ReadClosedHeader().UserMinorVersion();
}

std::string TDataCursor::GetTableDescription() {
    return table_ != nullptr ? table_->GetDescription() : ReadClosedHeader().Description();
}

bool TDataCursor::IsTableEncrypted() {
    return table_ != nullptr ? table_->IsEncrypted() : ReadClosedHeader().Encrypted();
}

std::string TDataCursor::GetTablePassword() {
    if (table_ != nullptr) return table_->GetPasswordText();
    // A closed table: the session's password that matches the header,
    // without asking anybody for one.
    TDataHeaderImage header;
    std::string password;
    ReadTableHeader(header, password, 255, false);
    return password;
}

TProgressMeter::TProgressMeter(TDataCursor& cursor)
    : cursor_(cursor), step_(cursor.Directory().Session().GetProgressPercentStep()) {}

void TProgressMeter::Report(int64_t done, int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<int32_t>(std::clamp<int64_t>(done * 100 / total, 0, 100));
    if (percent >= last_ + step_) {
        last_ = percent;
        cursor_.DoProgress(percent);
    }
}

void TProgressMeter::Finish() {
    if (last_ != 100) {
        last_ = 100;
        cursor_.DoProgress(100);
    }
}

}  // namespace korvel
