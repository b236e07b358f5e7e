// When the last user action was made, for the settling logic.
#pragma once

// Records that a user action has just been made.
void QBNoteAction();
// QBUptimeMs() of the last user action; 0 before the first.
double QBLastActionMs();
