// The fatal-signal writer: a trap of the runtime becomes one "fatal" line in
// the health file, written without allocation, locks or stdio.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t QB_FATAL_LINE_MAX = 12544;
inline constexpr size_t QB_FATAL_MESSAGE_MAX = 2048;

// Builds {"kind":"fatal","pid":P,"signal":"S","at_ms":T,"message":"M"} and a
// newline into out (at most cap bytes) and returns its length. The message
// is read up to messageMax bytes (or its NUL), trailing blanks and newlines
// dropped, escaped for JSON; it is cut at a character boundary where the
// line would no longer leave room for its end, and invalid UTF-8 becomes
// U+FFFD, so the line is always one JSON object. Async-signal-safe.
size_t QBFatalLine(char* out, size_t cap, long pid, const char* signal, int64_t ms, const char* message,
                   size_t messageMax);

// Arms the writer: the health path (false when it does not fit the fixed
// buffer) and the runtime's crash-annotation record, whose second 64-bit
// field points at the message.
bool QBFatalArm(const char* path, const void* crashInfo);
// Installs the handler for SIGTRAP and SIGILL, keeping the previous actions.
void QBFatalInstall();
