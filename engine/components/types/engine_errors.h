// The engine's error for the program: EKORVELEngineError, whose ErrorCode()
// the program compares with the engine's codes (kErrImport, kErrInvalidFile,
// kErrTableInUse, ...). The program names them through this header; they
// are the engine's own, so a message and a code stay the same wherever they
// are caught.
#pragma once

#include "engine/storage/core/engine_error.h"
