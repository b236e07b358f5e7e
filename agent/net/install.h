// Network capture installed at load.
#pragma once

// Restores the saved rules, patches and recording switch (and the rules of
// QUOBEL_FIXTURES), makes the pass-through session unless mock-all or
// offline mode is on, and registers QBURLProtocol with the URL loading
// system. Runs once; later calls do nothing.
void QBNetworkInstall();
