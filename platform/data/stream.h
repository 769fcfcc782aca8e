// Byte streams: the abstract stream with a position, and the stream held in
// memory. Table and BLOB streams of the engine derive from TStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes at the position and moves past them; returns the number read (0 at
    // the end).
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes count bytes at the position and moves past them; returns the number written.
    virtual size_t Write(const void* buffer, size_t count) = 0;
    // Moves the position; returns the new one. Raises Exception "Invalid stream position" for a
    // position before the start.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    virtual int64_t Size();

    // Exactly count bytes, or Exception "Stream read error" ("Stream write error").
    void ReadBuffer(void* buffer, size_t count);
    void WriteBuffer(const void* buffer, size_t count);
    // Copies count bytes from the source's position (the whole source from its start when count is
    // 0); returns the number copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }

    const uint8_t* Memory() const { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    void Clear();

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

}  // namespace platform
