// The command table: every row of the dispatcher, each calling its subsystem.
#pragma once

#include "core/dispatcher.h"

// The table, in its order.
QBCommandTable QBCommandsTable();

// Builds the table and installs it in the dispatcher; called once at load,
// before the server starts.
void QBCommandsInstall();
