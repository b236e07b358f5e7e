#include "sim/process.h"

#include <plist/plist.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {

std::optional<std::string> environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

int processId() { return int(getpid()); }

static std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::string executableName() { return std::filesystem::path(executablePath()).filename().string(); }

static std::string findMainBundle() {
  std::filesystem::path exe = executablePath();
  if (exe.empty()) return {};
  std::filesystem::path bundle = exe.parent_path() / (exe.filename().string() + ".app");
  std::error_code ec;
  return std::filesystem::is_directory(bundle, ec) ? bundle.string() : std::string();
}

// The bundle and its identifier do not change while the process runs.
std::string mainBundlePath() {
  static const std::string* path = new std::string(findMainBundle());
  return *path;
}

static std::string readBundleIdentifier() {
  std::string bundle = mainBundlePath();
  if (bundle.empty()) return {};
  std::ifstream in(bundle + "/Info.plist", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return {};
  plist_t root = nullptr;
  plist_from_memory(data.data(), uint32_t(data.size()), &root);
  std::string id;
  if (root && plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, "CFBundleIdentifier");
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      if (s) id = s;
      free(s);
    }
  }
  if (root) plist_free(root);
  return id;
}

std::string bundleIdentifier() {
  static const std::string* id = new std::string(readBundleIdentifier());
  return *id;
}

std::string osVersion() {
  if (auto v = environment("SIM_OS_VERSION")) return *v;
  return "17.5";
}

std::string homeDirectory() {
  if (auto h = environment("QUOBEL_SIM_HOME"); h && !h->empty()) return *h;
  if (auto h = environment("HOME")) return *h;
  return "/tmp";
}

}  // namespace sim
