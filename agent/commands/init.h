// The agent's load-time initializer.
#pragma once

// Runs once; later calls do nothing.
extern "C" void quobelAgentInit();
