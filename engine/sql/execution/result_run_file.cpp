#include "engine/sql/execution/result_run_file.h"

#include <algorithm>
#include <atomic>

#include "platform/system/system_info.h"

namespace korvel {

namespace {

// Appends reach the file in writes of this size.
constexpr size_t kStageBytes = size_t{256} << 10;
// Names tried before the folder counts as taking no new file.
constexpr int kNameAttempts = 16;

std::atomic<uint32_t> nextNumber{0};

}  // namespace

std::unique_ptr<TResultRunFile> TResultRunFile::Create(const std::string& folder) {
    const std::string prefix = folder + "sort" + std::to_string(platform::CurrentThreadId()) + "-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = prefix + std::to_string(nextNumber.fetch_add(1)) + ".tmp";
        const platform::FileHandle handle = platform::CreateFileOS(name, true, false, true);
        if (handle == platform::kInvalidFileHandle) continue;
        // The open handle keeps the file's bytes; the name is not needed again. The share lock goes
        // first, as a file held under it is not deleted.
        platform::ReleaseShareLockOS(handle);
        if (!platform::DeleteFileOS(name)) {
            platform::CloseFileOS(handle);
            platform::DeleteFileOS(name);
            return nullptr;
        }
        return std::unique_ptr<TResultRunFile>(new TResultRunFile(handle));
    }
    return nullptr;
}

TResultRunFile::~TResultRunFile() { platform::CloseFileOS(handle_); }

void TResultRunFile::StartRun() { runStart_ = size_ + static_cast<int64_t>(staged_.size()); }

bool TResultRunFile::Append(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        if (staged_.capacity() < kStageBytes) staged_.reserve(kStageBytes);
        const size_t taken = std::min(count, kStageBytes - staged_.size());
        staged_.insert(staged_.end(), bytes, bytes + taken);
        bytes += taken;
        count -= taken;
        if (staged_.size() == kStageBytes && !WriteStaged()) return false;
    }
    return true;
}

bool TResultRunFile::EndRun() {
    if (!WriteStaged()) return false;
    runs_.push_back(TRun{runStart_, size_});
    return true;
}

bool TResultRunFile::WriteStaged() {
    if (staged_.empty()) return true;
    const auto count = static_cast<int32_t>(staged_.size());
    if (platform::WriteFileOS(handle_, size_, staged_.data(), count) != count) return false;
    size_ += count;
    staged_.clear();
    return true;
}

bool TResultRunFile::Read(int64_t offset, uint8_t* bytes, size_t count) const {
    const auto wanted = static_cast<int32_t>(count);
    return platform::ReadFileOS(handle_, offset, bytes, wanted) == wanted;
}

}  // namespace korvel
