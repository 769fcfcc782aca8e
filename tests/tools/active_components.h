// One use of the dataset components with the engine component started, for
// as long as the object lives: tests and their helper programs hand the
// program's whole-table work the process's engine component, as the program
// does.
#pragma once

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"

namespace testing_support {

class TActiveComponents {
public:
    TActiveComponents() { Engine().SetActive(true); }
    TActiveComponents(const TActiveComponents&) = delete;
    TActiveComponents& operator=(const TActiveComponents&) = delete;

    korvel::components::TKORVELEngine& Engine() const { return *korvel::components::EngineComponent(); }

private:
    // The last use stops the engine and frees the component, also when the
    // start fails.
    struct TUse {
        TUse() { korvel::components::InitializeComponents(); }
        ~TUse() { korvel::components::FinalizeComponents(); }
    } use_;
};

}  // namespace testing_support
