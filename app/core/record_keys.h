// The 8-character keys of every table of the program, drawn from the alphabet
// 0-9, A-Z, a-z (digit value = position in the alphabet). A key is three
// parts: the hours since 1 November 2000 in three digits, the minute and
// second in two, and the hundredth of a second with a counter in three.
// Keys drawn later in time sort later until the hour count wraps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace marketly {

// The key alphabet, 62 characters.
extern const std::string_view kKeyAlphabet;

// The last N base-62 digits of `value` (N = 2 or 3), most significant first.
// A value of 62^N or more is brought into range by subtracting 62^N once, as
// stored keys were always written; a value still out of range is reduced
// modulo 62^N so that every digit has a character.
std::string EncodeBase62(int64_t value, int n);

// A local date and time as the key generator reads it.
struct TKeyClockReading {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Draws keys for one process. Keys follow the time-stamp layout above; the
// generator also guarantees uniqueness the layout alone does not give (more
// than about 1,900 keys in one second, as an import draws them, or a clock
// that is set back): a key is never handed out twice in the process, and a
// caller that inserts into a table may pass a test that tells which keys the
// table already holds. A taken key is replaced by the next free one in
// base-62 order, which keeps the alphabet, the length and the time prefix.
class TRecordKeyGenerator {
public:
    using Clock = std::function<TKeyClockReading()>;
    // Whether a key is already in use where the new one will go.
    using KeyTaken = std::function<bool(const std::string&)>;

    // Reads the local time of the system clock.
    TRecordKeyGenerator();
    explicit TRecordKeyGenerator(Clock clock);

    // A new key. `taken`, when given, is asked about each candidate.
    std::string NewRecordID(const KeyTaken& taken = {});

    // The counter as the last key used it (0..3843).
    int Counter() const { return counter_; }

private:
    Clock clock_;
    int counter_ = 0;
    bool started_ = false;
    std::unordered_set<uint64_t> handedOut_;  // keys as base-62 values
    uint64_t resumeAt_ = 0;                   // where the next step past a taken key starts
};

// The process's generator, reading the system clock, made at its first use.
// Tests may put one with a clock of their own in its place.
TRecordKeyGenerator& ProcessKeyGenerator();

// A new key of the process's generator.
std::string NewRecordID(const TRecordKeyGenerator::KeyTaken& taken = {});

}  // namespace marketly
