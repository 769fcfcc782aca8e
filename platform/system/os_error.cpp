/*
 * Keeps one error number per thread and translates errno into it; CaptureErrno joins the two, and
 * SetLastOSError lets a caller record a number directly.
 */
#include "platform/system/os_error.h"

#include <cerrno>

namespace platform {

namespace {
thread_local uint32_t tLastOSError = kOSErrorNone;
}

uint32_t GetLastOSError() { return tLastOSError; }

void SetLastOSError(uint32_t error) { tLastOSError = error; }

uint32_t OSErrorFromErrno(int error) {
    switch (error) {
        // Zero maps to no error, so CaptureErrno with a clear errno wipes the recorded number.
        case 0:
            return kOSErrorNone;
        case ENOENT:
            return kOSErrorFileNotFound;
        case ENOTDIR:
            return kOSErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kOSErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return kOSErrorAccessDenied;
        case EBADF:
            return kOSErrorInvalidHandle;
        case ENOMEM:
            return kOSErrorNotEnoughMemory;
        case EXDEV:
            return kOSErrorNotSameDevice;
        case EEXIST:
            return kOSErrorFileExists;
        case ENOSPC:
        case EDQUOT:
            return kOSErrorDiskFull;
        default:
            return kOSErrorGeneralFailure;
    }
}

// Call it straight after the failing call, since a library call in between may change errno.
uint32_t CaptureErrno() {
    const uint32_t error = OSErrorFromErrno(errno);
    SetLastOSError(error);
    return error;
}

}  // namespace platform
