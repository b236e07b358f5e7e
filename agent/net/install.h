// Network capture installed at load.
#pragma once

// Restores the saved rules, patches and recording switch (and the rules of
// QUOBEL_FIXTURES), makes the pass-through session unless mock-all or
// offline mode is on, registers QBURLProtocol with the URL loading system,
// puts it first in every session configuration the app makes (default and
// ephemeral configurations, and sessions made from any configuration; in
// mock-all mode background sessions become local ones), and in mock-all mode
// guards the process's socket connections. Runs once; later calls do nothing.
void QBNetworkInstall();
