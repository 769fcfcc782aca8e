/*
 * Gives all callers one TSharedListSettings object by reference, built on the first call.
 */
#include "app/core/shared_list_settings.h"

namespace marketly {

TSharedListSettings& SharedListSettings() {
    static TSharedListSettings values;
    return values;
}

}  // namespace marketly
