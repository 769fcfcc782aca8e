/*
 * Gives all callers one TRunValues object by reference, built on the first call.
 */
#include "app/core/run_values.h"

namespace marketly {

TRunValues& RunValues() {
    static TRunValues values;
    return values;
}

}  // namespace marketly
