// The Swift runtime's demangler for type names, as apps' classes carry them:
// the runtime-name forms "_TtC9SampleApp4Cell" (with nested contexts and the
// "s" module) and the symbol forms "$s9SampleApp4CellC". Anything else is not
// mangled and gives none.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"

namespace sim::ui {

namespace {

// <length><characters>, or the "s" that stands for the Swift module.
std::optional<std::string> identifier(const std::string& s, size_t& i, bool allowSwift) {
  if (allowSwift && i < s.size() && s[i] == 's' && (i + 1 >= s.size() || !std::islower(static_cast<unsigned char>(s[i + 1])))) {
    i++;
    return std::string("Swift");
  }
  size_t len = 0, start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    len = len * 10 + size_t(s[i] - '0');
    if (len > s.size()) return std::nullopt;
    i++;
  }
  if (i == start || len == 0 || i + len > s.size()) return std::nullopt;
  std::string out = s.substr(i, len);
  i += len;
  return out;
}

std::optional<std::string> runtimeName(const std::string& s) {
  // _Tt, then one kind letter per nesting level (C class, V struct, O enum),
  // then the module and one identifier per level; or P<module><name>_.
  size_t i = 3;
  if (i < s.size() && s[i] == 'P') {
    i++;
    auto module = identifier(s, i, true);
    auto name = module ? identifier(s, i, false) : std::nullopt;
    if (!name || i + 1 != s.size() || s[i] != '_') return std::nullopt;
    return *module + "." + *name;
  }
  size_t levels = 0;
  while (i < s.size() && (s[i] == 'C' || s[i] == 'V' || s[i] == 'O')) {
    levels++;
    i++;
  }
  if (!levels) return std::nullopt;
  auto module = identifier(s, i, true);
  if (!module) return std::nullopt;
  std::string out = *module;
  for (size_t k = 0; k < levels; k++) {
    auto name = identifier(s, i, false);
    if (!name) return std::nullopt;
    out += "." + *name;
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<std::string> symbolName(const std::string& s, size_t start) {
  // <module> then (<identifier><kind>)+ with kind C, V or O.
  size_t i = start;
  auto module = identifier(s, i, true);
  if (!module) return std::nullopt;
  std::string out = *module;
  bool any = false;
  while (i < s.size()) {
    auto name = identifier(s, i, false);
    if (!name || i >= s.size() || (s[i] != 'C' && s[i] != 'V' && s[i] != 'O')) return std::nullopt;
    i++;
    out += "." + *name;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> demangleTypeName(const std::string& s) {
  if (s.rfind("_Tt", 0) == 0) return runtimeName(s);
  if (s.rfind("$s", 0) == 0) return symbolName(s, 2);
  if (s.rfind("_$s", 0) == 0) return symbolName(s, 3);
  return std::nullopt;
}

}  // namespace sim::ui

// The runtime function's shape: a newly allocated text the caller frees, or
// none. An output buffer is not supported and gives none.
extern "C" char* simSwiftDemangle(const char* mangled, size_t length, char* outputBuffer, size_t* outputLength,
                                  uint32_t flags) {
  (void)flags;
  if (!mangled || outputBuffer || outputLength) return nullptr;
  auto name = sim::ui::demangleTypeName(std::string(mangled, length));
  if (!name) return nullptr;
  char* out = static_cast<char*>(std::malloc(name->size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, name->c_str(), name->size() + 1);
  return out;
}
