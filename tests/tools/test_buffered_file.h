// A buffered file with a small, simple format for exercising the buffer
// cache on its own: a 512-byte header holding the change counter (u32 at 0)
// and the next buffer number (u32 at 29), then buffers of a fixed size with
// no header of their own. Its table is a stand-in whose flags a test sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/files/buffered_file.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/files/physical_file.h"

namespace testing_support {

class TTestTable : public korvel::TTableFileOwner {
public:
    std::string TableName() const override { return "Items"; }
    std::string DatabaseName() const override { return "Pantry"; }
    bool InTransaction() const override { return inTransaction; }
    void MarkWritten() override { written = true; }
    bool Written() const override { return written; }
    bool ForceBufferFlush() const override { return forceBufferFlush; }
    bool StrictChangeDetection() const override { return strictChangeDetection; }
    korvel::TCipherKey* CipherKey() const override { return cipherKey; }

    bool inTransaction = false;
    bool written = false;
    bool forceBufferFlush = false;
    bool strictChangeDetection = true;
    korvel::TCipherKey* cipherKey = nullptr;  // set for an encrypted table
};

class TTestBufferedFile : public korvel::TBufferedFile {
public:
    static constexpr int64_t kHeaderSize = 512;

    TTestBufferedFile(korvel::TDataEngine& engine, korvel::TTableFileOwner& table, uint32_t bufferSize,
                      uint32_t maxBuffers, uint32_t readAheadLimit = 1)
        : TBufferedFile(engine, table),
          bufferSize_(bufferSize),
          maxBuffers_(maxBuffers),
          readAheadLimit_(readAheadLimit) {}

    // Creates the file with an empty header and makes the cache ready.
    void CreateNew() {
        CreateFile();
        std::memset(header_, 0, sizeof header_);
        SetNextBuffer(1);
        WriteHeader(true);
        ResetCache();
    }
    void OpenExisting() {
        OpenFile();
        ReadHeader();
        ResetCache();
    }

    void SetReadAheadCount(uint32_t count) { readAheadCount_ = count; }
    void SetMaxBuffers(uint32_t count) { maxBuffers_ = count; }
    void SetBufferLimit(uint32_t limit) { bufferLimit_ = limit; }
    // How many buffers let go to make room the file keeps aside (none unless set).
    void SetKeptAsideLimit(size_t limit) { keptAsideLimit_ = limit; }
    size_t GetKeptAsideLimit() override { return keptAsideLimit_; }
    void SetBlockCacheBytes(size_t bytes) { blockCacheBytes_ = bytes; }
    size_t GetBlockCacheBytes() const override { return blockCacheBytes_; }

    // Buffers whose images fail to be taken or made while failImages is set,
    // as a replaced cipher that raises would make them.
    class TFailingBuffer : public korvel::TBuffer {
    public:
        explicit TFailingBuffer(TTestBufferedFile& owner) : TBuffer(owner), file_(owner) {}
        void ReadFromDisk(const uint8_t* raw) override {
            if (file_.failImages) throw std::runtime_error("image refused");
            TBuffer::ReadFromDisk(raw);
        }
        void WriteToDisk(uint8_t* raw) override {
            if (file_.failImages) throw std::runtime_error("image refused");
            TBuffer::WriteToDisk(raw);
        }

    private:
        TTestBufferedFile& file_;
    };
    bool failImages = false;

    std::unique_ptr<korvel::TBuffer> CreateBuffer() override {
        return std::make_unique<TFailingBuffer>(*this);
    }
    [[noreturn]] void RaiseCorruptError() override {
        Engine().RaiseError(korvel::kErrDataBuffersCorrupt, GetDatabaseName(), GetTableName());
    }
    void CheckGrowth() override {
        if (GetBufferCount() + 1 > bufferLimit_)
            Engine().RaiseError(korvel::kErrTableFull, {}, GetTableName());
    }
    void IncBufferCount() override {
        SetNextBuffer(NextBuffer() + 1);
        headerModified_ = true;
    }
    uint32_t GetMaxBufferCount() override { return maxBuffers_; }
    uint32_t GetReadAheadLimit() override { return readAheadLimit_; }
    uint32_t GetDiskBufferSize() const override { return bufferSize_; }
    uint32_t GetBufferDataSize() const override { return bufferSize_; }
    int64_t GetHeaderSize() const override { return kHeaderSize; }
    uint32_t GetBufferCount() const override { return NextBuffer() - 1; }
    uint32_t GetChangeCount() const override { return Get32(0); }
    uint32_t GetRecentScanDepth() const override { return 4; }
    uint32_t GetCapacityIncrement() const override { return 4; }
    uint32_t GetReadAheadCount(korvel::TCacheClient*, int) override { return readAheadCount_; }
    void ReadHeader() override {
        ReadAt(0, header_, kHeaderSize);
        headerModified_ = false;
    }
    bool WriteHeader(bool force) override {
        if (!force && !headerModified_) return false;
        Set32(0, Get32(0) + 1);
        WriteAt(0, header_, kHeaderSize);
        headerModified_ = false;
        Table().MarkWritten();
        return true;
    }
    void MarkHeaderChanged() override {
        Set32(0, Get32(0) + 1);
        headerModified_ = true;
        Table().MarkWritten();
    }
    void CheckHeader() override {}
    bool HeaderChanged() override {
        const uint32_t before = GetChangeCount();
        ReadHeader();
        return GetChangeCount() != before;
    }

private:
    uint32_t Get32(size_t at) const {
        return uint32_t{header_[at]} | (uint32_t{header_[at + 1]} << 8) | (uint32_t{header_[at + 2]} << 16) |
               (uint32_t{header_[at + 3]} << 24);
    }
    void Set32(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) header_[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t NextBuffer() const { return Get32(29); }
    void SetNextBuffer(uint32_t value) { Set32(29, value); }

    uint8_t header_[kHeaderSize] = {};
    bool headerModified_ = false;
    uint32_t bufferSize_;
    uint32_t maxBuffers_;
    uint32_t readAheadLimit_;
    uint32_t readAheadCount_ = 1;
    uint32_t bufferLimit_ = 1u << 30;
    size_t keptAsideLimit_ = 0;
    size_t blockCacheBytes_ = 0;
};

// What the fault-injecting files below count and refuse: one account for
// every such file of the process, so a test that puts them under several
// files of a table reads the writes in the order they happened.
struct TFileFaults {
    int writes = 0;                     // writes of data (not truncations) that succeeded
    std::vector<int64_t> writeOffsets;  // where each of them began
    bool failWrites = false;
    // When not negative, every write fails once this many have succeeded,
    // as on a disk that filled up.
    int failFromWrite = -1;
    bool failReads = false;  // every read fails, as on a failing disk
};

inline TFileFaults& FileFaults() {
    static TFileFaults faults;
    return faults;
}

// A file that counts its writes and fails them or its reads on request, to put under a
// buffered file through the registry's file factory: in memory or on disk.
template <typename TFile>
class TFaultyFile : public TFile {
public:
    using TFile::TFile;
    using TControl = TFileFaults;
    static TControl& Control() { return FileFaults(); }

    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override {
        if (count > 0) {
            TControl& control = Control();
            if (control.failWrites || (control.failFromWrite >= 0 && control.writes >= control.failFromWrite))
                return -1;
            ++control.writes;
            control.writeOffsets.push_back(this->SeekFile(handle, korvel::kSeekFromCurrent, 0));
        }
        return TFile::WriteData(handle, buffer, count);
    }
    // A gathered write is counted and failed as the one write it is.
    int32_t WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) override {
        return korvel::TBaseFile::WriteDataGather(handle, pieces);
    }

    int32_t ReadData(int32_t handle, void* buffer, int32_t count) override {
        if (Control().failReads) return -1;
        return TFile::ReadData(handle, buffer, count);
    }
};

using TFaultyMemoryFile = TFaultyFile<korvel::TMemoryFile>;
using TFaultyPhysicalFile = TFaultyFile<korvel::TPhysicalFile>;

}  // namespace testing_support
