// Sorted runs of a result's rows that its batch set aside when its memory was full, so that a result of
// any size holds one batch in memory while it is made. Each run is a stretch of the file written in one
// go: its items (a fixed number of bytes each, a row and its key for the batch) in the run's order. The
// file lies in the private folder under a name of its own and is deleted the moment it is made: it goes
// with its handle, also when the process ends without closing it, and no listing shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/os_file.h"

namespace korvel {

class TResultRunFile {
public:
    // The file in the folder (ending in a path delimiter), made and deleted at once; nullptr when the
    // folder takes no new file.
    static std::unique_ptr<TResultRunFile> Create(const std::string& folder);
    ~TResultRunFile();
    TResultRunFile(const TResultRunFile&) = delete;
    TResultRunFile& operator=(const TResultRunFile&) = delete;

    // Starts a run after the last one; Append adds bytes to it and EndRun closes it. False when a write
    // failed (the system's error is the thread's last one).
    void StartRun();
    bool Append(const uint8_t* bytes, size_t count);
    bool EndRun();

    // The runs closed so far, each the bytes from Start up to End.
    struct TRun {
        int64_t Start;
        int64_t End;
    };
    const std::vector<TRun>& Runs() const { return runs_; }
    // Reads count bytes at offset; false when the read failed or came short.
    bool Read(int64_t offset, uint8_t* bytes, size_t count) const;

private:
    explicit TResultRunFile(platform::FileHandle handle) : handle_(handle) {}
    bool WriteStaged();

    platform::FileHandle handle_;
    int64_t size_ = 0;  // the bytes written, staged ones not counted
    int64_t runStart_ = 0;
    std::vector<uint8_t> staged_;
    std::vector<TRun> runs_;
};

}  // namespace korvel
