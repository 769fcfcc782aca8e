// Throughput of the engine's MD5 and Blowfish-CBC on buffer sizes the engine meets (a 4 KB page, a
// 64 KB block, runs of records), each beside OpenSSL's implementation of the same algorithm in the same
// binary as a yardstick. The Blowfish benchmarks run the engine's buffer procedure
// (TDataEngine::EncryptBuffer and DecryptBuffer): CBC block by block in place, then a chain reset.

// OpenSSL 3 deprecates the low-level MD5 and BF calls; they are the closest match to ours.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/md5.h"

namespace {

using korvel::kBlowfishBlockSize;

std::vector<uint8_t> RandomBuffer(size_t size) {
    std::mt19937 random(12345);
    std::vector<uint8_t> buffer(size);
    for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random());
    return buffer;
}

// The engine keys Blowfish with a 16-byte digest and a zero initial vector.
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};

void SetThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Md5_Korvel(benchmark::State& state) {
    const std::vector<uint8_t> buffer = RandomBuffer(state.range(0));
    korvel::TMd5Digest digest;
    for (auto _ : state) {
        korvel::Md5DigestBuffer(buffer.data(), buffer.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    SetThroughput(state);
}

void BM_Md5_OpenSsl(benchmark::State& state) {
    const std::vector<uint8_t> buffer = RandomBuffer(state.range(0));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(buffer.data(), buffer.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    SetThroughput(state);
}

// Record digests: runs of 64 records of the same length (a result's rows when its hashes are computed
// in one go), each digested on its own. Items are records.
constexpr size_t kRecordRun = 64;

std::vector<const uint8_t*> RecordPointers(const std::vector<uint8_t>& records, size_t length) {
    std::vector<const uint8_t*> pointers;
    for (size_t i = 0; i < kRecordRun; ++i) pointers.push_back(records.data() + i * length);
    return pointers;
}

void BM_Md5RecordRun_Korvel(benchmark::State& state) {
    const size_t length = state.range(0);
    const std::vector<uint8_t> records = RandomBuffer(kRecordRun * length);
    const std::vector<const uint8_t*> pointers = RecordPointers(records, length);
    korvel::TMd5Digest digests[kRecordRun];
    for (auto _ : state) {
        korvel::Md5DigestMany(pointers.data(), length, digests, kRecordRun);
        benchmark::DoNotOptimize(digests);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordRun));
}

void BM_Md5RecordRun_OpenSsl(benchmark::State& state) {
    const size_t length = state.range(0);
    const std::vector<uint8_t> records = RandomBuffer(kRecordRun * length);
    const std::vector<const uint8_t*> pointers = RecordPointers(records, length);
    unsigned char digests[kRecordRun][MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        for (size_t i = 0; i < kRecordRun; ++i) MD5(pointers[i], length, digests[i]);
        benchmark::DoNotOptimize(digests);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordRun));
}

void BM_BlowfishCbcEncrypt_Korvel(benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBuffer(state.range(0));
    const korvel::TDataEngine engine;
    korvel::TMd5Digest digest;
    std::copy(std::begin(kKey), std::end(kKey), digest.begin());
    const auto key = engine.InitCipherKey(digest);
    for (auto _ : state) {
        engine.EncryptBuffer(*key, buffer);
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}

void BM_BlowfishCbcEncrypt_OpenSsl(benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBuffer(state.range(0));
    BF_KEY key;
    BF_set_key(&key, sizeof kKey, kKey);
    for (auto _ : state) {
        unsigned char iv[kBlowfishBlockSize] = {};
        BF_cbc_encrypt(buffer.data(), buffer.data(), static_cast<long>(buffer.size()), &key, iv, BF_ENCRYPT);
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}

void BM_BlowfishCbcDecrypt_Korvel(benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBuffer(state.range(0));
    const korvel::TDataEngine engine;
    korvel::TMd5Digest digest;
    std::copy(std::begin(kKey), std::end(kKey), digest.begin());
    const auto key = engine.InitCipherKey(digest);
    for (auto _ : state) {
        engine.DecryptBuffer(*key, buffer);
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}

void BM_BlowfishCbcDecrypt_OpenSsl(benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBuffer(state.range(0));
    BF_KEY key;
    BF_set_key(&key, sizeof kKey, kKey);
    for (auto _ : state) {
        unsigned char iv[kBlowfishBlockSize] = {};
        BF_cbc_encrypt(buffer.data(), buffer.data(), static_cast<long>(buffer.size()), &key, iv, BF_DECRYPT);
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}

}  // namespace

BENCHMARK(BM_Md5_Korvel)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_Md5_OpenSsl)->Arg(4 << 10)->Arg(64 << 10);
// A record about the size of a catalogue row's (eight blocks with the padding), and a short one whose
// padding does not fit its block (two blocks).
BENCHMARK(BM_Md5RecordRun_Korvel)->Arg(448)->Arg(60);
BENCHMARK(BM_Md5RecordRun_OpenSsl)->Arg(448)->Arg(60);
BENCHMARK(BM_BlowfishCbcEncrypt_Korvel)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_BlowfishCbcEncrypt_OpenSsl)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_BlowfishCbcDecrypt_Korvel)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_BlowfishCbcDecrypt_OpenSsl)->Arg(4 << 10)->Arg(64 << 10);
