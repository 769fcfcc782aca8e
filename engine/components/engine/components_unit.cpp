#include "engine/components/engine/components_unit.h"

#include "engine/components/engine/korvel_engine.h"

namespace korvel::components {

void InitializeComponents() {
    TKORVELEngine& engine = TKORVELEngine::NewInstance();
    engine.CreateDefaultSession();
}

void FinalizeComponents() { TKORVELEngine::FreeInstance(); }

}  // namespace korvel::components
