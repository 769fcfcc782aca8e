// The version of what a buffered file's cache holds, and the stamps that copies of the file's bytes
// kept elsewhere carry.
//
// Each buffered file has one clock (TContentClock). A stamp (TContentVersion) is made by the clock
// alone, through Take, and taking one marks the present version as taken: the next change of the
// file's content then moves the version, so the stamp never equals a later one. A copy of the file's
// bytes kept under a stamp is the file's for as long as the clock still shows that stamp, and never
// after; a change nobody took a stamp before costs no move. Versions come from one counter for the
// whole process, so stamps of two files, or of one file object before and after it was made again,
// never compare equal.
#pragma once

#include <cstdint>

namespace korvel {

class TContentClock;

// A stamp of one file's content at one moment; compare only. The default stamp is none: it equals no
// version a clock shows. Keepers in any layer store it beside their copies as it is: no number turns
// into a stamp and no stamp into a number, so a kept stamp is always one a clock gave out.
class TContentVersion {
public:
    TContentVersion() = default;
    bool operator==(const TContentVersion&) const = default;

private:
    friend class TContentClock;
    explicit TContentVersion(uint64_t value) : value_(value) {}
    uint64_t value_ = 0;
};

// The present content version of one file.
class TContentClock {
public:
    // A version no other clock of the process ever shows.
    TContentClock();
    TContentClock(const TContentClock&) = delete;
    TContentClock& operator=(const TContentClock&) = delete;

    // The present version, marked taken: whoever keeps it compares it later, so the next change must
    // move it.
    TContentVersion Take() const {
        taken_ = true;
        return TContentVersion(value_);
    }
    // Whether the stamp is the present version: nothing changed since it was taken.
    bool Shows(TContentVersion stamp) const { return stamp.value_ == value_; }
    // A change of the file's content. The version moves only when the present one was taken since it
    // last moved: a run of changes nobody looked between costs one move, not one each.
    void NoteChange() {
        if (taken_) Move();
    }

private:
    void Move();

    uint64_t value_;
    mutable bool taken_ = false;
};

}  // namespace korvel
