// Start and end of the dataset components, called from main (and from the
// tests) rather than from static initialisers, so that the engine goes
// before any other global: the engine component and its session "Default".
#pragma once

namespace korvel::components {

// The components count their uses: the first use creates the engine
// component and the default session "Default"; later ones only count.
void InitializeComponents();
// The last use stops the engine, frees the default session and gives back
// the engine component. Sessions and databases made by the program must be
// gone first. Without a use, nothing happens.
void FinalizeComponents();

}  // namespace korvel::components
