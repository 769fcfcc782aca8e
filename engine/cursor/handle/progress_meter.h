// The progress protocol of a cursor's long operations (restructure, copy,
// import and export, the table stream).
#pragma once

#include <cstdint>

namespace korvel {

class TDataCursor;

// The progress protocol of long operations: a percent is reported only when
// it grew by at least the progress step of the cursor's session since the last report, and
// a pass ends with 100 unless that was the last value reported.
class TProgressMeter {
public:
    explicit TProgressMeter(TDataCursor& cursor);
    // done of total items are finished.
    void Report(int64_t done, int64_t total);
    void Finish();

private:
    TDataCursor& cursor_;
    int32_t step_;
    int32_t last_ = 0;
};

}  // namespace korvel
