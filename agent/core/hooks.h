// Process-wide hook counters and the agent's one shared lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Guards the hook counters, the screen history and the guard lists. Never
// held across a call into the app or across a wait.
std::mutex& QBLock();

// Adds 1 to the named counter. Any thread.
void QBHook(const std::string& key);
// A copy of every counter, taken under QBLock.
std::map<std::string, int64_t> QBHooks();
