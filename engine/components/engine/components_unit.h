// Start and end of the dataset components, called from main (and from the
// tests) rather than from static initialisers, so that the engine goes
// before any other global: the engine component and its session "Default".
#pragma once

namespace korvel::components {

// Creates the engine component and the default session "Default".
void InitializeComponents();
// Stops the engine, frees the default session and gives back the engine
// component. Sessions and databases made by the program must be gone first.
void FinalizeComponents();

}  // namespace korvel::components
