/*
 * Answers questions about the running process and reads property lists through libplist. The
 * executable's path leads to the bundle beside it, and the bundle's Info.plist to the identifier;
 * both results are worked out on first use and kept. Environment variables are read afresh at each
 * call and can override the system version and the home directory. Missing things give empty or
 * default values rather than errors.
 */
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
  // readlink writes no terminating null, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::string executableName() { return std::filesystem::path(executablePath()).filename().string(); }

static std::string findMainBundle() {
  std::filesystem::path exe = executablePath();
  if (exe.empty()) return {};
  // For an executable /opt/demo/Foo this is /opt/demo/Foo.app. If that is not a directory, or
  // cannot be examined, the result is empty.
  std::filesystem::path bundle = exe.parent_path() / (exe.filename().string() + ".app");
  std::error_code ec;
  return std::filesystem::is_directory(bundle, ec) ? bundle.string() : std::string();
}

// The bundle and its identifier do not change while the process runs.
std::string mainBundlePath() {
  static const std::string* path = new std::string(findMainBundle());
  return *path;
}

static Value fromPlist(plist_t node, int depth) {
  // The limit bounds the recursion on deeply nested input: the root has depth 0, and a node at
  // depth 65 becomes an empty value.
  if (!node || depth > 64) return {};
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Dict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        d[key] = fromPlist(value, depth + 1);
        // The key is a copy that the caller must free, while the value still belongs to the
        // dictionary and goes with the root.
        free(key);
      }
      free(it);
      return d;
    }
    case PLIST_ARRAY: {
      List l;
      for (uint32_t i = 0, n = plist_array_get_size(node); i < n; i++)
        l.push_back(fromPlist(plist_array_get_item(node, i), depth + 1));
      return l;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      std::string out = s ? s : "";
      free(s);
      return out;
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return bool(b);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // A stored -1 arrives as 2^64 - 1 and turns back into -1 here; unsigned values from 2^63 up
      // come out negative too.
      return int64_t(u);  // negative integers are stored in two's complement
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &bytes, &len);
      // The length is passed explicitly because data may contain null bytes.
      std::string out(bytes ? bytes : "", bytes ? size_t(len) : 0);
      free(bytes);
      return out;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return double(sec) + double(usec) / 1e6;
    }
    default:
      return {};
  }
}

Value readPropertyList(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The parser takes a 32-bit length, so a larger file would be cut short by the cast. A file that
  // cannot be opened reads as empty and ends here too.
  if (data.empty() || data.size() > UINT32_MAX) return {};
  plist_t root = nullptr;
  plist_from_memory(data.data(), uint32_t(data.size()), &root);
  if (!root) return {};
  // The conversion copies what it needs into its own values, so the tree can be freed right after
  // it.
  Value v = fromPlist(root, 0);
  plist_free(root);
  return v;
}

static std::string readBundleIdentifier() {
  std::string bundle = mainBundlePath();
  if (bundle.empty()) return {};
  Value plist = readPropertyList(bundle + "/Info.plist");
  const Dict& info = plist.asDict();
  auto it = info.find("CFBundleIdentifier");
  return it == info.end() ? std::string() : it->second.asString();
}

std::string bundleIdentifier() {
  // Never deleted, so the reference stays valid for code that still runs while the process exits.
  static const std::string* id = new std::string(readBundleIdentifier());
  return *id;
}

std::string osVersion() {
  if (auto v = environment("SIM_OS_VERSION")) return *v;
  return "17.5";
}

std::string homeDirectory() {
  // An empty override is passed over, but an empty HOME is returned as it is.
  if (auto h = environment("QUOBEL_SIM_HOME"); h && !h->empty()) return *h;
  if (auto h = environment("HOME")) return *h;
  return "/tmp";
}

}  // namespace sim
