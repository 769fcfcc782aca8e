// The main window over the window tests' pantry (WindowsFixture), made by
// Start() on a database component of its own, as the program makes it, and
// gone before the folder.
#pragma once

#include <memory>

#include "app/frame/main_window.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {

class WindowsMainWindowFixture : public WindowsFixture {
protected:
    void TearDown() override {
        window_.reset();
        WindowsFixture::TearDown();
    }
    TMainWindow& Start() {
        window_.reset();
        pantry_.reset();
        pantry_ = std::make_unique<TPantryDatabase>();
        window_ = std::make_unique<TMainWindow>(*pantry_, paths_);
        return *window_;
    }

    std::unique_ptr<TMainWindow> window_;
};

}  // namespace marketly
