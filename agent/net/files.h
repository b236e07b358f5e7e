// Files of the network capture: written whole (a temporary file in the same
// directory, then a rename), removed, read. Failures are values.
#pragma once

#include <functional>
#include <optional>
#include <string>

// "<home>/Library/Application Support/quobel/<name>"; the directory is made
// (with any missing parents) each time a path is computed.
std::string QBNetFilePath(const std::string& name);

// None on success; otherwise why the file was not written (or removed). A
// file that was not written keeps its old contents.
std::optional<std::string> QBWriteFileWhole(const std::string& path, const std::string& bytes);
// Removing a file that does not exist succeeds.
std::optional<std::string> QBRemoveFile(const std::string& path);
// None when the file cannot be read.
std::optional<std::string> QBReadFile(const std::string& path);

// Largest file read at start-up: the rules and patch files and the
// environment's fixture file. Saves that would write more are refused.
inline constexpr int64_t QB_STARTUP_FILE_MAX = 16777216;

// A file read at start-up: only a regular file, and only up to the bound,
// so that nothing on disk can keep the app from starting (a device or a
// pipe in its place is never read from, nor waited on).
struct QBStartupFile {
  enum class State { missing, read, notRegular, tooLarge, unreadable };
  State state = State::missing;
  std::string bytes;  // when read
};
QBStartupFile QBReadStartupFile(const std::string& path, int64_t limit = QB_STARTUP_FILE_MAX);

// Renames a file the agent cannot use to "<name>.unusable-<epoch ms>"
// beside it, kept for a person to look at. None on success, else why.
std::optional<std::string> QBSetAsideFile(const std::string& path);
bool QBFileExists(const std::string& path);

// Removes the temporary files that writes of an app killed while saving
// left in the directory (those of writers that no longer run, or of this
// process before it started again with the same id). Returns how many.
int QBNetRemoveStaleTemporaries();

// For tests: replaces the writer and the remover (none restores the real
// ones), so that a failing disk can be simulated.
struct QBNetFileOps {
  std::function<std::optional<std::string>(const std::string& path, const std::string& bytes)> write;
  std::function<std::optional<std::string>(const std::string& path)> remove;
};
void QBSetNetFileOpsForTesting(std::optional<QBNetFileOps> ops);
// The real writer, for wrappers that fail only some writes.
std::optional<std::string> QBWriteFileWholeOnDisk(const std::string& path, const std::string& bytes);
