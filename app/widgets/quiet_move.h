// Moves a dataset for reading with its controls disabled, then puts it back
// on the record it stood on (the first record when it stood on none).
// Restore() does so on the normal path, where a failure raises; when an
// exception leaves early, the destructor still tries, and a failure there
// goes to the application's handler, since the first one is already on its
// way out. The flag is set for the life of the object, so that the mover can
// tell its own notices (the one dataset-changed notice of EnableControls)
// from others.
#pragma once

#include "app/widgets/guarded_call.h"
#include "platform/data/dataset.h"

namespace marketly {

class TQuietMove {
public:
    TQuietMove(platform::TDataSet& dataSet, bool& flag) : dataSet_(dataSet), flag_(flag) {
        flag_ = true;
        dataSet_.DisableControls();
        bookmark_ = dataSet_.GetBookmark();
    }
    ~TQuietMove() {
        if (!restored_) RunGuarded([this] { Restore(); });
        dataSet_.EnableControls();
        flag_ = false;
    }
    TQuietMove(const TQuietMove&) = delete;
    TQuietMove& operator=(const TQuietMove&) = delete;

    void Restore() {
        restored_ = true;
        if (bookmark_.empty()) {
            dataSet_.First();
        } else {
            dataSet_.GotoBookmark(bookmark_);
        }
    }

private:
    platform::TDataSet& dataSet_;
    bool& flag_;
    platform::TBookmark bookmark_;
    bool restored_ = false;
};

}  // namespace marketly
