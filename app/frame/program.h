// The program's start: the folders, one instance per user, the application
// object with its exception boxes, the main window and the message loop.
#pragma once

#include <memory>

#include "platform/system/instance_lock.h"

class QWidget;

namespace marketly {

// The name of the lock that keeps a second instance from running.
inline constexpr const char* kInstanceLockName = "marketly";

// The lock of the one running instance; null when another process holds it,
// after the message "Marketly is already running." was shown. Opens and
// writes nothing else.
std::unique_ptr<platform::TInstanceLock> ClaimSingleInstance(QWidget* parent = nullptr);

// Runs the program and returns its exit status. The environment variable
// MARKETLY_APP_DIR, when set, stands in for the program's folder (tests run
// the program in a folder of their own).
int RunMarketly(int argc, char** argv);

}  // namespace marketly
