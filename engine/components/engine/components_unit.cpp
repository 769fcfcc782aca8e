/*
 * Counts uses under a lock, creating the engine and its default session on the first and freeing
 * the engine on the last.
 */
#include "engine/components/engine/components_unit.h"

#include <mutex>

#include "engine/components/engine/korvel_engine.h"

namespace korvel::components {

namespace {

std::mutex gUnitLock;
int gUnitUses = 0;

}  // namespace

void InitializeComponents() {
    std::lock_guard lock(gUnitLock);
    if (gUnitUses == 0) {
        TKORVELEngine& engine = TKORVELEngine::NewInstance();
        try {
            engine.CreateDefaultSession();
        } catch (...) {
            // The count is still 0 here, so a later call starts again from nothing.
            TKORVELEngine::FreeInstance();
            throw;
        }
    }
    ++gUnitUses;
}

void FinalizeComponents() {
    std::lock_guard lock(gUnitLock);
    if (gUnitUses == 0) return;
    if (--gUnitUses == 0) TKORVELEngine::FreeInstance();
}

}  // namespace korvel::components
