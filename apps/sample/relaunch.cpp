// The app starting itself again in place: the same program, arguments and
// process, with some variables of its environment changed. Whatever the
// launcher gave it (the agent, its socket, the home directory) is kept, and
// a driver waits for the new image as for any launch.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sample.h"

extern char** environ;

namespace sample {

namespace {

// The arguments the process was started with, as the kernel keeps them.
std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string relaunchWith(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [key, value] : changes) {
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, key.size() + 1, key + "=") == 0; });
    if (value) env.push_back(key + "=" + *value);
  }
  std::vector<std::string> args = ownArguments();
  if (args.empty()) return "the app's own arguments cannot be read";
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Descriptors the new image does not know would stay open in it for good.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve("/proc/self/exe", argv.data(), envp.data());
  return std::string("the app could not start again: ") + std::strerror(errno);
}

}  // namespace sample
