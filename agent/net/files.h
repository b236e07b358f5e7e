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
