// The Swift runtime's demangler for type names, as apps' classes carry them:
// the runtime-name forms "_TtC9SampleApp4Cell" (with nested contexts and the
// "s" module), generic ones "_TtGC7SwiftUI19UIHostingControllerV9SampleApp4Home_"
// with their references to what was spelled before ("S_", "S0_") and the
// standard types ("Si", "SS", "Sa", ...), tuples ("T..._"), protocols
// ("_TtP9SampleApp8Loadable_"); and the symbol forms "$s9SampleApp4CellC",
// generic ones "$s7SwiftUI19UIHostingControllerCy9SampleApp4HomeVGD" (their
// references "AA", "AB", ..., "A0_"). Anything else is not mangled and gives
// none.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"

namespace sim::ui {

namespace {

constexpr int kDeepest = 64;  // nesting of generic arguments and contexts

const char* standardType(char c) {
  switch (c) {
    case 'a': return "Swift.Array";
    case 'b': return "Swift.Bool";
    case 'd': return "Swift.Double";
    case 'f': return "Swift.Float";
    case 'i': return "Swift.Int";
    case 'q': return "Swift.Optional";
    case 'S': return "Swift.String";
    case 'u': return "Swift.UInt";
    case 'D': return "Swift.Dictionary";
    case 'h': return "Swift.Set";
    default: return nullptr;
  }
}

// <length><characters>.
std::optional<std::string> identifier(const std::string& s, size_t& i) {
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

// A natural number ending in "_", or "_" alone for 0; one more than the
// digits when they are there.
std::optional<size_t> index(const std::string& s, size_t& i) {
  if (i < s.size() && s[i] == '_') {
    i++;
    return 0;
  }
  size_t n = 0, start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    n = n * 10 + size_t(s[i] - '0');
    if (n > s.size()) return std::nullopt;
    i++;
  }
  if (i == start || i >= s.size() || s[i] != '_') return std::nullopt;
  i++;
  return n + 1;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t k = 0; k < parts.size(); k++) out += (k ? ", " : "") + parts[k];
  return out;
}

// The runtime-name grammar, read front to back: modules and types go into
// the list of what was spelled as they are read.
struct RuntimeName {
  const std::string& s;
  size_t i = 0;
  std::vector<std::string> spelled;

  std::optional<std::string> reference() {  // after "S"
    if (i >= s.size()) return std::nullopt;
    if (const char* std = standardType(s[i])) {
      i++;
      return std::string(std);
    }
    if (s[i] == 's') {
      i++;
      return std::string("Swift");
    }
    std::optional<size_t> k = index(s, i);
    if (!k || *k >= spelled.size()) return std::nullopt;
    return spelled[*k];
  }

  // A module or an enclosing type.
  std::optional<std::string> context(int depth) {
    if (i >= s.size() || depth > kDeepest) return std::nullopt;
    char c = s[i];
    if (c == 's') {
      i++;
      return std::string("Swift");
    }
    if (c == 'S') {
      i++;
      return reference();
    }
    if (c == 'C' || c == 'V' || c == 'O') return nominal(depth + 1);
    std::optional<std::string> module = identifier(s, i);
    if (module) spelled.push_back(*module);
    return module;
  }

  std::optional<std::string> nominal(int depth) {  // at its kind letter
    i++;
    std::optional<std::string> outer = context(depth);
    std::optional<std::string> name = outer ? identifier(s, i) : std::nullopt;
    if (!name) return std::nullopt;
    std::string full = *outer + "." + *name;
    spelled.push_back(full);
    return full;
  }

  std::optional<std::string> type(int depth) {
    if (i >= s.size() || depth > kDeepest) return std::nullopt;
    char c = s[i];
    if (c == 'C' || c == 'V' || c == 'O') return nominal(depth);
    if (c == 'S') {
      i++;
      return reference();
    }
    if (c == 'G' || c == 'T') {
      i++;
      std::optional<std::string> base;
      if (c == 'G' && !(base = type(depth + 1))) return std::nullopt;
      std::vector<std::string> args;
      while (i < s.size() && s[i] != '_') {
        std::optional<std::string> a = type(depth + 1);
        if (!a) return std::nullopt;
        args.push_back(*a);
      }
      if (i >= s.size() || (c == 'G' && args.empty())) return std::nullopt;
      i++;
      if (c == 'T') return "(" + joined(args) + ")";
      std::string full = *base + "<" + joined(args) + ">";
      spelled.push_back(full);
      return full;
    }
    return std::nullopt;
  }
};

std::optional<std::string> runtimeName(const std::string& s) {
  RuntimeName r{s, 3, {}};
  if (r.i < s.size() && s[r.i] == 'P') {
    // P<module><name>_: a protocol.
    r.i++;
    auto module = r.context(0);
    auto name = module ? identifier(s, r.i) : std::nullopt;
    if (!name || r.i + 1 != s.size() || s[r.i] != '_') return std::nullopt;
    return *module + "." + *name;
  }
  std::optional<std::string> t = r.type(0);
  if (!t || r.i != s.size()) return std::nullopt;
  return t;
}

// The symbol grammar, read as the runtime does: a stack of what was read,
// each kind letter closing a nominal type over its context and name, "y"
// opening a list of generic arguments that "G" closes.
std::optional<std::string> symbolName(const std::string& s, size_t start) {
  struct Item {
    enum Kind { name, module, type, arguments } kind;
    std::string text;
  };
  std::vector<Item> stack;
  std::vector<std::string> spelled;
  size_t i = start;
  auto asContext = [&](Item& it) -> bool {
    if (it.kind == Item::name) {
      it.kind = Item::module;
      spelled.push_back(it.text);
    }
    return it.kind == Item::module || it.kind == Item::type;
  };
  while (i < s.size()) {
    if (stack.size() > size_t(kDeepest) * 4) return std::nullopt;
    char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::optional<std::string> id = identifier(s, i);
      if (!id) return std::nullopt;
      stack.push_back({Item::name, *id});
    } else if (c == 's' && (i + 1 >= s.size() || !std::islower(static_cast<unsigned char>(s[i + 1])))) {
      i++;
      stack.push_back({Item::module, "Swift"});
    } else if (c == 'S') {
      const char* std = i + 1 < s.size() ? standardType(s[i + 1]) : nullptr;
      if (!std) return std::nullopt;
      i += 2;
      stack.push_back({Item::type, std});
    } else if (c == 'A') {
      // A<letter> names the entry at the letter's place; A<n>_ and A_ count.
      i++;
      size_t k;
      if (i < s.size() && std::isupper(static_cast<unsigned char>(s[i]))) {
        k = size_t(s[i] - 'A');
        i++;
      } else {
        std::optional<size_t> n = index(s, i);
        if (!n) return std::nullopt;
        k = *n;
      }
      if (k >= spelled.size()) return std::nullopt;
      const std::string& e = spelled[k];
      bool isModule = e.find('.') == std::string::npos && e.find('<') == std::string::npos;
      stack.push_back({isModule ? Item::module : Item::type, e});
    } else if (c == 'C' || c == 'V' || c == 'O') {
      i++;
      if (stack.size() < 2 || stack.back().kind != Item::name) return std::nullopt;
      Item name = stack.back();
      stack.pop_back();
      if (!asContext(stack.back())) return std::nullopt;
      stack.back() = {Item::type, stack.back().text + "." + name.text};
      spelled.push_back(stack.back().text);
    } else if (c == 'y') {
      i++;
      if (stack.empty() || stack.back().kind != Item::type) return std::nullopt;
      stack.push_back({Item::arguments, ""});
    } else if (c == 'G') {
      i++;
      std::vector<std::string> args;
      while (!stack.empty() && stack.back().kind == Item::type) {
        args.insert(args.begin(), stack.back().text);
        stack.pop_back();
      }
      if (args.empty() || stack.size() < 2 || stack.back().kind != Item::arguments) return std::nullopt;
      stack.pop_back();
      if (stack.back().kind != Item::type) return std::nullopt;
      stack.back().text += "<" + joined(args) + ">";
      spelled.push_back(stack.back().text);
    } else if (c == 'D' && i + 1 == s.size()) {
      i++;  // a type's mangling ends so
    } else {
      return std::nullopt;
    }
  }
  if (stack.size() != 1 || stack[0].kind != Item::type) return std::nullopt;
  return stack[0].text;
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
