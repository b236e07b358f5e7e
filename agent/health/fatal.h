// The fatal-signal writer: a signal that ends the process (a fault, a trap of
// the runtime, an abort) becomes one "fatal" line in the health file,
// written without allocation, locks or stdio; then the process dies of it.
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

// "SIGSEGV" and so on for the signals the writer records. Async-signal-safe.
const char* QBFatalSignalName(int sig);

// Arms the writer: the health path (false when it does not fit the fixed
// buffer) and the runtime's crash-annotation record, whose second 64-bit
// field points at the message (none: every message is empty).
bool QBFatalArm(const char* path, const void* crashInfo);
// Installs the handler for SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS
// and SIGTRAP, keeping the previous actions: it writes the line once (the
// first dying thread), then hands the signal to the action before it, or to
// the default one, so that the process still dies of that signal. Gives the
// calling (main) thread a stack for signals when it has none, so that a
// stack overflow is recorded too.
void QBFatalInstall();
