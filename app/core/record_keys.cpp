#include "app/core/record_keys.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "platform/data/date_time.h"

namespace marketly {

const std::string_view kKeyAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

constexpr int64_t kBase = 62;
constexpr int64_t kTwoDigits = kBase * kBase;         // 3,844
constexpr int64_t kThreeDigits = kTwoDigits * kBase;  // 238,328
constexpr int kKeyLength = 8;

TKeyClockReading ReadSystemClock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(now.tv_usec / 1000)};
}

// A key as its base-62 value, and back: the order of the values is the order
// of the keys' digits.
uint64_t KeyValue(const std::string& key) {
    uint64_t value = 0;
    for (char c : key) value = value * kBase + kKeyAlphabet.find(c);
    return value;
}

std::string KeyText(uint64_t value) {
    std::string key(kKeyLength, '0');
    for (int i = kKeyLength - 1; i >= 0; --i, value /= kBase) key[i] = kKeyAlphabet[value % kBase];
    return key;
}

constexpr uint64_t KeySpace() {
    uint64_t space = 1;
    for (int i = 0; i < kKeyLength; ++i) space *= kBase;
    return space;
}

}  // namespace

std::string EncodeBase62(int64_t value, int n) {
    if (n != 2 && n != 3) throw std::invalid_argument("EncodeBase62: two or three digits");
    const int64_t limit = n == 2 ? kTwoDigits : kThreeDigits;
    if (value >= limit) value -= limit;
    // One subtraction is what keys drawn before 2055 were written with; past
    // that the hour count would need a digit the alphabet does not have.
    value %= limit;
    if (value < 0) value += limit;
    std::string digits(static_cast<size_t>(n), '0');
    for (int i = n - 1; i >= 0; --i, value /= kBase) digits[i] = kKeyAlphabet[value % kBase];
    return digits;
}

TRecordKeyGenerator::TRecordKeyGenerator() : TRecordKeyGenerator(ReadSystemClock) {}

TRecordKeyGenerator::TRecordKeyGenerator(Clock clock) : clock_(std::move(clock)) {}

std::string TRecordKeyGenerator::NewRecordID(const KeyTaken& taken) {
    const TKeyClockReading now = clock_();
    if (!started_) {
        counter_ = now.hour * 60 + now.minute;
        started_ = true;
    } else {
        ++counter_;
    }
    if (counter_ >= kTwoDigits) counter_ = 0;

    const int64_t days =
        int64_t{platform::EncodeDate(now.year, now.month, now.day)} - platform::EncodeDate(2000, 11, 1);
    std::string key = EncodeBase62(days * 24 + now.hour, 3);
    key += EncodeBase62(now.minute * 60 + now.second, 2);
    key += EncodeBase62(static_cast<int64_t>(now.millisecond / 10) * (kTwoDigits / 2) + counter_, 3);

    // The time-stamp key repeats when more keys are drawn in a second than its
    // last part can tell apart, or when the clock goes back: step to the next
    // free value. The key space (62^8) cannot be exhausted by one process.
    // Steps resume past the last stepped key: a burst of draws in one second
    // would otherwise walk the same run of taken keys again for every draw.
    uint64_t value = KeyValue(key);
    auto isTaken = [&](uint64_t v) { return handedOut_.count(v) != 0 || (taken && taken(KeyText(v))); };
    if (isTaken(value)) {
        value = std::max((value + 1) % KeySpace(), resumeAt_);
        while (isTaken(value)) value = (value + 1) % KeySpace();
        resumeAt_ = (value + 1) % KeySpace();
    }
    handedOut_.insert(value);
    return KeyText(value);
}

TRecordKeyGenerator& ProcessKeyGenerator() {
    static TRecordKeyGenerator generator;
    return generator;
}

std::string NewRecordID(const TRecordKeyGenerator::KeyTaken& taken) {
    return ProcessKeyGenerator().NewRecordID(taken);
}

}  // namespace marketly
