// The thread's last operating-system error, numbered as Windows numbers it:
// the engine's file layer and its error mapping speak these numbers, so the
// numbers a user sees in an error message do not depend on the host system.
#pragma once

#include <cstdint>

namespace platform {

// Windows error numbers the file layer produces.
enum : uint32_t {
    kOSErrorNone = 0,
    kOSErrorFileNotFound = 2,
    kOSErrorPathNotFound = 3,
    kOSErrorTooManyOpenFiles = 4,
    kOSErrorAccessDenied = 5,
    kOSErrorInvalidHandle = 6,
    kOSErrorNotEnoughMemory = 8,
    kOSErrorNotSameDevice = 17,
    kOSErrorGeneralFailure = 31,
    kOSErrorSharingViolation = 32,
    kOSErrorLockViolation = 33,
    kOSErrorFileExists = 80,
    kOSErrorDiskFull = 112,
    kOSErrorAlreadyExists = 183,
};

// The calling thread's last error number, as the last failed system call
// of this layer left it.
uint32_t GetLastOSError();
void SetLastOSError(uint32_t error);

// The Windows number of an errno value: ENOENT 2 (3 when a folder of the
// path is missing: ENOTDIR), EMFILE/ENFILE 4, EACCES/EPERM/EROFS 5,
// EBADF 6, ENOMEM 8, EXDEV 17, EEXIST 80, ENOSPC/EDQUOT 112, others 31.
uint32_t OSErrorFromErrno(int error);

// Records OSErrorFromErrno(errno) as the thread's last error and returns it.
uint32_t CaptureErrno();

}  // namespace platform
