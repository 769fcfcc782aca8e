/*
 * Wraps the borrowed message in an owning string and throws it.
 */
#include "platform/base/exceptions.h"

namespace platform {

void DatabaseError(std::string_view message) { throw EDatabaseError(std::string(message)); }

}  // namespace platform
