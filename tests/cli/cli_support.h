// Running the quobel CLI as a child process in a test, and the files it reads and writes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qbcli {

extern const std::string kQuobel;

struct Outcome {
  int code = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs quobel with args and an environment of PATH, the sanitizer settings and env only, so that no
// QUOBEL_* or XDG_* variable of the developer's shell leaks in. A quobel that has not finished within
// 60 s is killed and fails the test.
Outcome runQuobel(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

std::string readFile(const std::string& path);  // empty when it cannot be read
void writeFile(const std::string& path, const std::string& text);
bool exists(const std::string& path);
// The start time of a process as /proc/PID/stat gives it (clock ticks since boot), or "".
std::string startOf(pid_t pid);

}  // namespace qbcli
