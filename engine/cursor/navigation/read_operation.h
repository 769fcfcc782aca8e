// The bracket of one reading operation of a cursor: BeginOperation when it
// starts, EndOperation when it ends, on every path. The table read lock a
// strict check takes, or the cache takes on a miss, is given back by the
// guard also when an exception passes (even one raised by the opening
// refresh, after the lock was taken).
#pragma once

#include <exception>

#include "engine/cursor/navigation/change_detection.h"

namespace korvel {

class TReadOperation {
public:
    // With begin false the operation only ends here (its reads were
    // started by the caller's own steps).
    explicit TReadOperation(TChangeDetection& changes, bool begin = true) : end_{changes} {
        if (begin) changes.BeginOperation();
    }
    TReadOperation(const TReadOperation&) = delete;
    TReadOperation& operator=(const TReadOperation&) = delete;

    // Ends the operation on the normal path, where an unlock failure is
    // the caller's error.
    void Finish() {
        end_.Done = true;
        end_.Changes.EndOperation();
    }

private:
    // A member, so that its destructor also runs when the constructor's
    // BeginOperation raises after taking the lock.
    struct TEnd {
        TChangeDetection& Changes;
        bool Done = false;
        ~TEnd() {
            if (Done) return;
            // Reached while another error passes: an unlock failure now
            // cannot take that error's place, which is the one the caller
            // must see.
            try {
                Changes.EndOperation();
            } catch (const std::exception&) {
            }
        }
    };
    TEnd end_;
};

}  // namespace korvel
