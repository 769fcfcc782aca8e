// Plain and compressed copies of table files, and the zlib compression the
// engine uses for them and for compressed BLOB values.
//
// A compressed copy is laid out as:
//   offset 0   16 bytes  MD5 digest of the copy marker text
//   offset 16   1 byte   compression level, 1 to 9
//   offset 17  chunks    each a u32 little-endian length L and L bytes of one
//                        zlib stream (RFC 1950) holding the next 65536 bytes
//                        of the file (fewer in the last chunk)
// with no count and no trailer; an empty file gives a 17-byte copy. A copy
// made at level 0 is the file's bytes unchanged; a restore tells the two
// apart by the first 16 bytes. The chunks go through CompressBuffer and
// DecompressBuffer, so replaced compress and decompress hooks make and read
// them.

#include <zlib.h>

#include <algorithm>
#include <array>

#include "engine/storage/core/data_engine.h"

namespace korvel {

namespace {

constexpr int32_t kCopyChunkSize = 65536;
// A zlib chunk never comes near this (a 64 KB chunk deflates to at most a
// few bytes more than itself); a longer one marks a damaged copy. A compress
// hook whose chunk is longer fails the copy, which could not be restored.
constexpr uint32_t kMaxCompressedChunk = 131072;
constexpr std::string_view kCopyMarkerText = "KORVEL COPY";

const TMd5Digest& CopyMarker() {
    static const TMd5Digest marker = Md5DigestString(kCopyMarkerText);
    return marker;
}

// Reports progress as whole percentages: 0 first, then whenever the
// percentage has grown by the step since the last report, 100 at the end
// (once).
class TProgressReporter {
public:
    TProgressReporter(const TDataEngine::TCopyProgress& handler, std::string fileName, int step)
        : handler_(handler), fileName_(std::move(fileName)), step_(std::max(step, 1)) {}

    void Start() { Report(0); }
    void Advance(int64_t done, int64_t total) {
        if (!handler_ || total <= 0) return;
        const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
        if (percent >= last_ + step_) Report(percent);
    }
    void Finish() {
        if (last_ < 100) Report(100);
    }

private:
    void Report(int percent) {
        last_ = percent;
        if (handler_) handler_(fileName_, percent);
    }

    const TDataEngine::TCopyProgress& handler_;
    const std::string fileName_;
    const int step_;
    int last_ = -1;
};

// Closes the copy's handle directly on its file object when the copy ends:
// the object stays registered until its next open reuses it.
class THandleCloser {
public:
    THandleCloser(TBaseFile& file, int32_t handle) : file_(file), handle_(handle) {}
    ~THandleCloser() { file_.CloseFile(handle_); }
    THandleCloser(const THandleCloser&) = delete;
    THandleCloser& operator=(const THandleCloser&) = delete;

private:
    TBaseFile& file_;
    int32_t handle_;
};

bool WriteAll(TBaseFile& file, int32_t handle, const void* data, int32_t count) {
    return count == 0 || file.WriteData(handle, data, count) == count;
}

}  // namespace

int32_t TDataEngine::CopyFileCompressed(TBaseFile& file, int32_t handle, bool inMemory,
                                        std::string_view copyName, int level, const TCopyProgress& progress,
                                        int progressStep) {
    platform::TSectionGuard sourceGuard(file.FileSection());
    std::vector<uint8_t> buffer(kCopyChunkSize);
    TBaseFile* copy = nullptr;
    const int32_t copyHandle = CreateFile(copyName, inMemory, false, false, copy);
    if (copyHandle <= 0) return copyHandle;
    THandleCloser closer(*copy, copyHandle);
    platform::TSectionGuard copyGuard(copy->FileSection());
    const auto writeFailed = [this] {
        CaptureOSError();
        return -static_cast<int32_t>(kErrWriteFile);
    };

    TProgressReporter reporter(progress, file.Name(), progressStep);
    reporter.Start();
    level = std::clamp(level, 0, 9);
    if (level > 0) {
        const uint8_t levelByte = static_cast<uint8_t>(level);
        if (!WriteAll(*copy, copyHandle, CopyMarker().data(), 16) ||
            !WriteAll(*copy, copyHandle, &levelByte, 1)) {
            return writeFailed();
        }
    }
    const int64_t total = file.SeekFile(handle, kSeekFromEnd, 0);
    file.SeekFile(handle, kSeekFromBeginning, 0);
    int64_t done = 0;
    int32_t got;
    do {
        got = file.ReadData(handle, buffer.data(), kCopyChunkSize);
        if (got < 0) {
            CaptureOSError();
            return -static_cast<int32_t>(kErrReadFile);
        }
        if (got > 0) {
            if (level > 0) {
                const std::vector<uint8_t> packed =
                    CompressBuffer({buffer.data(), static_cast<size_t>(got)}, level);
                if (packed.size() > kMaxCompressedChunk) RaiseError(kErrCompress, {}, copyName);
                const uint32_t length = static_cast<uint32_t>(packed.size());
                const uint8_t lengthBytes[4] = {
                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
                if (!WriteAll(*copy, copyHandle, lengthBytes, 4) ||
                    !WriteAll(*copy, copyHandle, packed.data(), static_cast<int32_t>(packed.size()))) {
                    return writeFailed();
                }
            } else if (!WriteAll(*copy, copyHandle, buffer.data(), got)) {
                return writeFailed();
            }
            done += got;
            reporter.Advance(done, total);
        }
    } while (got == kCopyChunkSize);
    reporter.Finish();
    return 0;
}

int32_t TDataEngine::CopyFileDecompressed(TBaseFile& file, int32_t handle, bool inMemory,
                                          std::string_view copyName, const TCopyProgress& progress,
                                          int progressStep) {
    platform::TSectionGuard targetGuard(file.FileSection());
    std::vector<uint8_t> buffer(kMaxCompressedChunk);
    TBaseFile* copy = nullptr;
    bool readOnly = true;
    bool readOnlyAttribute = false;
    const int32_t copyHandle =
        OpenFile(copyName, inMemory, false, false, true, readOnly, readOnlyAttribute, copy);
    if (copyHandle <= 0) return copyHandle;
    THandleCloser closer(*copy, copyHandle);
    platform::TSectionGuard copyGuard(copy->FileSection());
    const auto damaged = [&] { RaiseError(kErrDecompress, {}, copyName); };
    const auto readFailed = [this] {
        CaptureOSError();
        return -static_cast<int32_t>(kErrReadFile);
    };
    const auto writeFailed = [this] {
        CaptureOSError();
        return -static_cast<int32_t>(kErrWriteFile);
    };

    TProgressReporter reporter(progress, file.Name(), progressStep);
    reporter.Start();
    int64_t total = copy->SeekFile(copyHandle, kSeekFromEnd, 0);
    copy->SeekFile(copyHandle, kSeekFromBeginning, 0);
    int level = 0;
    std::array<uint8_t, 17> head{};
    const int32_t headGot = copy->ReadData(copyHandle, head.data(), 16);
    if (headGot < 0) return readFailed();
    if (headGot == 16 && std::equal(head.begin(), head.begin() + 16, CopyMarker().begin())) {
        if (copy->ReadData(copyHandle, &head[16], 1) != 1 || head[16] < 1 || head[16] > 9) damaged();
        level = head[16];
        total -= 17;
    } else {
        copy->SeekFile(copyHandle, kSeekFromBeginning, 0);
    }
    file.SeekFile(handle, kSeekFromBeginning, 0);

    int64_t done = 0;
    if (level > 0) {
        for (;;) {
            uint8_t lengthBytes[4];
            const int32_t got = copy->ReadData(copyHandle, lengthBytes, 4);
            if (got < 0) return readFailed();
            if (got == 0) break;
            if (got != 4) damaged();
            const uint32_t length = uint32_t{lengthBytes[0]} | (uint32_t{lengthBytes[1]} << 8) |
                                    (uint32_t{lengthBytes[2]} << 16) | (uint32_t{lengthBytes[3]} << 24);
            if (length == 0) break;
            if (length > kMaxCompressedChunk) damaged();
            const int32_t chunkGot = copy->ReadData(copyHandle, buffer.data(), static_cast<int32_t>(length));
            if (chunkGot < 0) return readFailed();
            if (static_cast<uint32_t>(chunkGot) != length) damaged();
            const std::vector<uint8_t> plain = DecompressBuffer({buffer.data(), length}, kCopyChunkSize);
            if (!WriteAll(file, handle, plain.data(), static_cast<int32_t>(plain.size())))
                return writeFailed();
            done += length + 4;
            reporter.Advance(done, total);
        }
    } else {
        int32_t got;
        do {
            got = copy->ReadData(copyHandle, buffer.data(), kCopyChunkSize);
            if (got < 0) return readFailed();
            if (!WriteAll(file, handle, buffer.data(), got)) return writeFailed();
            done += got;
            reporter.Advance(done, total);
        } while (got == kCopyChunkSize);
    }
    // Cut the file where the restored bytes end, so that nothing of a longer
    // former content survives behind them.
    if (file.WriteData(handle, nullptr, 0) != 0) return writeFailed();
    reporter.Finish();
    return 0;
}

namespace {

// zlib streams kept per thread and reset between uses: setting a stream up
// allocates and clears some 300 KB, which would otherwise cost more than
// compressing a 64 KB chunk.
class TZlibStreams {
public:
    TZlibStreams() = default;
    TZlibStreams(const TZlibStreams&) = delete;
    TZlibStreams& operator=(const TZlibStreams&) = delete;
    ~TZlibStreams() {
        for (auto& [stream, ready] : deflaters_) {
            if (ready) deflateEnd(&stream);
        }
        if (inflaterReady_) inflateEnd(&inflater_);
    }

    // A deflate stream at the level, reset to start a new zlib stream; null
    // when zlib cannot set one up.
    z_stream* Deflater(int level) {
        auto& [stream, ready] = deflaters_[static_cast<size_t>(level)];
        if (ready) {
            if (deflateReset(&stream) != Z_OK) return nullptr;
        } else {
            stream = z_stream{};
            if (deflateInit(&stream, level) != Z_OK) return nullptr;
            ready = true;
        }
        return &stream;
    }
    z_stream* Inflater() {
        if (inflaterReady_) {
            if (inflateReset(&inflater_) != Z_OK) return nullptr;
        } else {
            inflater_ = z_stream{};
            if (inflateInit(&inflater_) != Z_OK) return nullptr;
            inflaterReady_ = true;
        }
        return &inflater_;
    }

private:
    std::array<std::pair<z_stream, bool>, 10> deflaters_{};
    z_stream inflater_{};
    bool inflaterReady_ = false;
};

TZlibStreams& Streams() {
    thread_local TZlibStreams streams;
    return streams;
}

// One zlib stream of the input at the level; false when zlib fails.
bool ZlibCompress(std::span<const uint8_t> input, int level, std::vector<uint8_t>& output) {
    z_stream* stream = Streams().Deflater(level);
    if (stream == nullptr) return false;
    output.resize(deflateBound(stream, static_cast<uLong>(input.size())));
    stream->next_in = const_cast<Bytef*>(input.data());
    stream->avail_in = static_cast<uInt>(input.size());
    stream->next_out = output.data();
    stream->avail_out = static_cast<uInt>(output.size());
    const bool ok = deflate(stream, Z_FINISH) == Z_STREAM_END;
    output.resize(stream->total_out);
    return ok;
}

// The bytes of one zlib stream, at most maxOutput of them; false for a
// damaged stream and for one that inflates past the limit.
bool ZlibDecompress(std::span<const uint8_t> input, size_t maxOutput, std::vector<uint8_t>& output) {
    z_stream* stream = Streams().Inflater();
    if (stream == nullptr) return false;
    stream->next_in = const_cast<Bytef*>(input.data());
    stream->avail_in = static_cast<uInt>(input.size());
    // One byte of room past the limit tells a stream that ends right at the
    // limit from one that goes beyond it.
    const size_t room = maxOutput == SIZE_MAX ? SIZE_MAX : maxOutput + 1;
    int status = Z_OK;
    output.resize(std::min<size_t>(std::max<size_t>(input.size() * 4, 1024), room));
    while (status == Z_OK) {
        if (stream->total_out == output.size()) {
            if (output.size() >= room) break;
            output.resize(std::min(output.size() * 2, room));
        }
        stream->next_out = output.data() + stream->total_out;
        stream->avail_out =
            static_cast<uInt>(std::min<size_t>(output.size() - stream->total_out, UINT32_MAX));
        status = inflate(stream, Z_NO_FLUSH);
    }
    output.resize(stream->total_out);
    return status == Z_STREAM_END;
}

}  // namespace

// The hooks' exceptions of every kind, engine errors included, become the
// one compression error: callers handle 15001 and 15002 only.
std::vector<uint8_t> TDataEngine::CompressBuffer(std::span<const uint8_t> input, int level) {
    level = std::clamp(level, 1, 9);
    std::vector<uint8_t> output;
    bool ok = false;
    try {
        if (hooks_.Compress) {
            hooks_.Compress(input, output, level);
            ok = true;
        } else {
            ok = ZlibCompress(input, level, output);
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) RaiseError(kErrCompress);
    return output;
}

std::vector<uint8_t> TDataEngine::DecompressBuffer(std::span<const uint8_t> input, size_t maxOutput) {
    std::vector<uint8_t> output;
    bool ok = false;
    try {
        if (hooks_.Decompress) {
            hooks_.Decompress(input, output);
            ok = true;
        } else {
            ok = ZlibDecompress(input, maxOutput, output);
        }
    } catch (...) {
        ok = false;
    }
    // A hook's output cannot be bounded while the hook makes it, so the limit
    // is checked on what it returns.
    if (!ok || output.size() > maxOutput) RaiseError(kErrDecompress);
    return output;
}

}  // namespace korvel
