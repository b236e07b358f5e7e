// Type metadata, qualified names, conformances, images of type descriptors,
// and the allocator's registry of live blocks.
#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "internal.h"
#include "sim/process.h"

namespace sim::swift {

namespace {

// A nominal type's descriptor: what dladdr is asked about. Its contents are
// the stand-in's own; only its address matters to a reader.
struct Descriptor {
  // 0 for nominal types, 1 for protocols.
  uint32_t flags = 0;
  std::string module, name;
};

struct TypeInfo {
  uintptr_t* words = nullptr;
  std::string name;
  std::string module, base;  // nominal types only: the module and the name without arguments
  std::vector<Type> args;
  Type superclass = nullptr;
  // Only what was declared on this type; conformances from a superclass are found by walking up
  // the chain.
  std::set<std::string> protocols;
};

// The lock is recursive because locked functions call each other: nominal holds it while intern
// takes it again, and conform does the same with protocolDescriptor.
struct Registry {
  std::recursive_mutex lock;
  std::map<std::string, TypeInfo*> byName;
  std::map<Type, TypeInfo*> byAddress;
  std::map<const void*, std::string> descriptorModule;  // descriptor -> module
  std::map<std::string, Descriptor*> descriptors;       // "Module.Name" -> descriptor
  std::map<std::string, const void*> protocolsByName;
  std::map<const void*, std::string> protocolNames;
  std::map<std::string, std::string> moduleImages;
  std::deque<std::string> paths;  // stable storage for image paths handed out
  // Start address to size in bytes.
  std::map<uintptr_t, size_t> blocks;
};

// Never destroyed, so types remain usable during process shutdown.
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

// The word a class's metadata starts with: an isa, far above any kind value.
const uintptr_t kClassIsaWord = 0;
uintptr_t classIsa() { return reinterpret_cast<uintptr_t>(&kClassIsaWord); }

// Generic arguments are not part of the key, so Array<Int> and Array<String> share one descriptor,
// found under "Swift.Array".
Descriptor* descriptorFor(const std::string& module, const std::string& name) {
  Registry& r = reg();
  std::string key = module + "." + name;
  auto it = r.descriptors.find(key);
  if (it != r.descriptors.end()) return it->second;
  Descriptor* d = new Descriptor{0, module, name};
  r.descriptors[key] = d;
  r.descriptorModule[d] = module;
  return d;
}

std::string joined(const std::vector<Type>& types, const char* separator) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) out += (i ? separator : "") + typeName(types[i]);
  return out;
}

// Interns a type by its name; the words are the kind, the descriptor and the
// generic arguments.
Type intern(const std::string& name, uintptr_t kind, const Descriptor* descriptor, const std::vector<Type>& args,
            const std::string& module = {}, Type superclass = nullptr) {
  Registry& r = reg();
  std::lock_guard g(r.lock);
  auto it = r.byName.find(name);
  if (it != r.byName.end()) return it->second->words;
  TypeInfo* info = new TypeInfo;
  // Metadata runs on past the generic arguments (field offsets and the
  // like): at least one word follows the descriptor.
  info->words = new uintptr_t[2 + std::max<size_t>(args.size(), 1)]();
  info->words[0] = kind;
  info->words[1] = reinterpret_cast<uintptr_t>(descriptor);
  for (size_t i = 0; i < args.size(); ++i) info->words[2 + i] = reinterpret_cast<uintptr_t>(args[i]);
  info->name = name;
  info->module = module;
  info->base = descriptor ? static_cast<const Descriptor*>(descriptor)->name : std::string();
  info->args = args;
  info->superclass = superclass;
  r.byName[name] = info;
  r.byAddress[info->words] = info;
  return info->words;
}

// Builds the full name, such as "Swift.Dictionary<Swift.Int, Swift.String>", and holds the lock
// over both the descriptor and the type.
Type nominal(uintptr_t kind, const std::string& module, const std::string& name, const std::vector<Type>& args,
             Type superclass = nullptr) {
  std::string full = module + "." + name;
  if (!args.empty()) full += "<" + joined(args, ", ") + ">";
  std::lock_guard g(reg().lock);
  return intern(full, kind, descriptorFor(module, name), args, module, superclass);
}

// Searches by address without reading through it, so an unknown pointer gives null.
TypeInfo* infoOf(Type t) {
  Registry& r = reg();
  std::lock_guard g(r.lock);
  auto it = r.byAddress.find(t);
  return it == r.byAddress.end() ? nullptr : it->second;
}

// The module an executable's name gives: one "_" per character that is
// not an ASCII letter, digit or "_" (per scalar, not per UTF-8 byte).
std::string moduleNameOf(const std::string& executable) {
  std::string out;
  for (char c : executable) {
    unsigned char u = static_cast<unsigned char>(c);
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte "é" yields one "_", from its
    // lead byte.
    if ((u & 0xC0) == 0x80) continue;
    out += (u < 0x80 && (std::isalnum(u) || c == '_')) ? c : '_';
  }
  // A module name cannot start with a digit: "2048" becomes "_2048", while "My App-2" is simply
  // "My_App_2".
  if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0]))) out.insert(0, "_");
  return out;
}

// The main bundle's directory, as +[NSBundle mainBundle] answers it.
std::string mainBundleDirectory() {
  Class* bundle = classNamed("NSBundle");
  // Before NSBundle is registered there is no object to ask, so the process's own path is used.
  if (!bundle) return mainBundlePath();
  return send(send(classObject(bundle), "mainBundle").asObject(), "bundlePath").asString();
}

// The runtime's mangled spelling of types, as class names carry them: a
// nominal type is its kind, its context (a module, "s" for Swift, or the
// type it is nested in) and its name; a bound generic type "G", the type
// and its arguments, then "_". Each module and type is spelled once and
// referred to after that by its place in the list of spelled entities
// ("S_" the first, "S0_" the second, ...).
struct Mangler {
  std::vector<std::string> spelled;
  std::string out;
  bool failed = false;

  bool reuse(const std::string& key) {
    auto it = std::find(spelled.begin(), spelled.end(), key);
    if (it == spelled.end()) return false;
    size_t i = size_t(it - spelled.begin());
    out += i == 0 ? std::string("S_") : "S" + std::to_string(i - 1) + "_";
    return true;
  }
  void identifier(const std::string& s) { out += std::to_string(s.size()) + s; }
  void module(const std::string& m) {
    if (m == "Swift") {
      out += "s";
      return;
    }
    if (reuse("module " + m)) return;
    identifier(m);
    spelled.push_back("module " + m);
  }
  static char kindLetter(uintptr_t kind) { return kind == kKindStruct ? 'V' : kind == kKindEnum ? 'O' : 'C'; }
  // A nominal type without arguments; an enclosing type not known to the
  // registry is taken for a struct.
  void nominal(char kind, const std::string& mod, const std::string& base) {
    std::string full = mod + "." + base;
    if (reuse(full)) return;
    out += kind;
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
      module(mod);
    } else {
      std::string outer = base.substr(0, dot);
      TypeInfo* known = nullptr;
      if (auto it = reg().byName.find(mod + "." + outer); it != reg().byName.end()) known = it->second;
      nominal(known ? kindLetter(known->words[0]) : 'V', mod, outer);
    }
    identifier(dot == std::string::npos ? base : base.substr(dot + 1));
    spelled.push_back(full);
  }
  void type(Type t) {
    TypeInfo* info = infoOf(t);
    if (!info || failed) {
      failed = true;
      return;
    }
    static const std::map<std::string, const char*> kStandard = {
        {"Swift.Int", "Si"},  {"Swift.String", "SS"}, {"Swift.Bool", "Sb"},   {"Swift.Double", "Sd"},
        {"Swift.Float", "Sf"}, {"Swift.UInt", "Su"},  {"Swift.Array", "Sa"}, {"Swift.Optional", "Sq"}};
    uintptr_t kind = info->words[0];
    if (kind == kKindTuple) {
      out += "T";
      for (Type e : info->args) type(e);
      out += "_";
      return;
    }
    bool nominalKind = kind == kKindStruct || kind == kKindEnum || kind == kKindOptional || kind > 0x7FF;
    if (!nominalKind || info->base.empty()) {
      failed = true;  // functions, metatypes, existentials: not in class names here
      return;
    }
    std::string base = info->module + "." + info->base;
    auto standard = kStandard.find(base);
    if (info->args.empty()) {
      if (standard != kStandard.end()) out += standard->second;
      else nominal(kindLetter(kind), info->module, info->base);
      return;
    }
    if (reuse(info->name)) return;
    out += "G";
    if (standard != kStandard.end()) out += standard->second;
    else nominal(kindLetter(kind), info->module, info->base);
    for (Type a : info->args) type(a);
    out += "_";
    spelled.push_back(info->name);
  }
};

}  // namespace

std::string runtimeClassName(Type type) {
  std::lock_guard g(reg().lock);
  TypeInfo* info = infoOf(type);
  if (!info || info->words[0] <= 0x7FF || info->base.empty()) return {};
  if (info->args.empty() && info->base.find('.') == std::string::npos) return info->name;
  Mangler m;
  m.type(type);
  return m.failed ? std::string() : "_Tt" + m.out;
}

// Interning makes equal types share one address, which is why callers compare types with ==.
Type structType(const std::string& module, const std::string& name, std::vector<Type> args) {
  return nominal(kKindStruct, module, name, args);
}
Type enumType(const std::string& module, const std::string& name, std::vector<Type> args) {
  return nominal(kKindEnum, module, name, args);
}
// All classes share the same first word; the superclass is kept beside the metadata, not in it.
Type classType(const std::string& module, const std::string& name, Type superclass, std::vector<Type> args) {
  return nominal(classIsa(), module, name, args, superclass);
}
Type viewType(const std::string& module, const std::string& name, std::vector<Type> args) {
  Type t = structType(module, name, std::move(args));
  conform(t, "SwiftUI.View");
  return t;
}
// Has a kind of its own instead of the enum kind, though it is named like any generic type.
Type optionalType(Type wrapped) {
  return intern("Swift.Optional<" + typeName(wrapped) + ">", kKindOptional, descriptorFor("Swift", "Optional"),
                {wrapped}, "Swift");
}
// Tuples have no descriptor, and labels are not part of the type.
Type tupleType(std::vector<Type> elements) {
  return intern("(" + joined(elements, ", ") + ")", kKindTuple, nullptr, elements);
}
Type arrayType(Type element) { return structType("Swift", "Array", {element}); }
Type dictionaryType(Type key, Type value) { return structType("Swift", "Dictionary", {key, value}); }
// The result follows the parameters: (Int) -> Bool stores Int in word 2 and Bool in word 3.
Type functionType(std::vector<Type> parameters, Type result) {
  std::vector<Type> all = parameters;
  all.push_back(result);
  return intern("(" + joined(parameters, ", ") + ") -> " + typeName(result), kKindFunction, nullptr, all);
}
Type metatypeType(Type instance) { return intern(typeName(instance) + ".Type", kKindMetatype, nullptr, {instance}); }
Type existentialType(const std::string& name) { return intern(name, kKindExistential, nullptr, {}); }
Type intType() { return structType("Swift", "Int"); }
Type stringType() { return structType("Swift", "String"); }
Type boolType() { return structType("Swift", "Bool"); }
Type urlType() { return structType("Foundation", "URL"); }
Type anyHashableType() { return structType("Swift", "AnyHashable"); }

std::string typeName(Type type) {
  TypeInfo* info = infoOf(type);
  return info ? info->name : std::string();
}

// Null means either no superclass or an unknown type.
Type superclassOf(Type type) {
  TypeInfo* info = infoOf(type);
  return info ? info->superclass : nullptr;
}

void conform(Type type, const std::string& protocol) {
  std::lock_guard g(reg().lock);
  if (TypeInfo* info = infoOf(type)) info->protocols.insert(protocol);
  // Makes sure the descriptor exists, as simSwiftConformsToProtocol recognises protocols by its
  // address.
  protocolDescriptor(protocol);
}

const void* protocolDescriptor(const std::string& protocol) {
  Registry& r = reg();
  std::lock_guard g(r.lock);
  auto it = r.protocolsByName.find(protocol);
  if (it != r.protocolsByName.end()) return it->second;
  // Splits at the first dot: "SwiftUI.View" gives module "SwiftUI" and name "View". Without a dot,
  // the whole string serves as both.
  size_t dot = protocol.find('.');
  Descriptor* d = new Descriptor{1, protocol.substr(0, dot), dot == std::string::npos ? protocol : protocol.substr(dot + 1)};
  r.protocolsByName[protocol] = d;
  r.protocolNames[d] = protocol;
  r.descriptorModule[d] = d->module;
  return d;
}

// Takes precedence over the paths addressInfo would work out itself.
void setModuleImage(const std::string& module, const std::string& path) {
  std::lock_guard g(reg().lock);
  reg().moduleImages[module] = path;
}

// Answers in the style of dladdr: 1 with the image filled in, or 0 for an address that is not a
// descriptor or a null info.
int addressInfo(const void* address, AddressInfo* info) {
  Registry& r = reg();
  std::lock_guard g(r.lock);
  auto it = r.descriptorModule.find(address);
  if (it == r.descriptorModule.end() || !info) return 0;
  const std::string& module = it->second;
  std::string path;
  // An explicit path wins, then the app's own module, then the Swift core library. Any other
  // module is taken for a system framework, so "SwiftUI" gives
  // "/System/Library/Frameworks/SwiftUI.framework/SwiftUI".
  if (auto m = r.moduleImages.find(module); m != r.moduleImages.end())
    path = m->second;
  else if (module == moduleNameOf(executableName()))
    path = mainBundleDirectory() + "/" + executableName();
  else if (module == "Swift")
    path = "/usr/lib/swift/libswiftCore.dylib";
  else
    path = "/System/Library/Frameworks/" + module + ".framework/" + module;
  // Reusing an equal path returns the same pointer each time. Adding to a deque's end does not
  // move its elements, so pointers handed out earlier stay valid.
  auto same = std::find(r.paths.begin(), r.paths.end(), path);
  if (same == r.paths.end()) {
    r.paths.push_back(path);
    same = std::prev(r.paths.end());
  }
  info->imagePath = same->c_str();
  // The path's address doubles as the base: the same for one image, different between images.
  info->imageBase = same->c_str();
  return 1;
}

// Noting an address again replaces its size.
void noteBlock(const void* address, size_t bytes) {
  std::lock_guard g(reg().lock);
  reg().blocks[reinterpret_cast<uintptr_t>(address)] = bytes;
}

void forgetBlock(const void* address) {
  std::lock_guard g(reg().lock);
  reg().blocks.erase(reinterpret_cast<uintptr_t>(address));
}

// Matches only a block's exact start; an address inside a block gives 0.
size_t blockSize(const void* address) {
  std::lock_guard g(reg().lock);
  auto it = reg().blocks.find(reinterpret_cast<uintptr_t>(address));
  return it == reg().blocks.end() ? 0 : it->second;
}

uintptr_t cfTypeID(const void* address) {
  // This check comes before any read: both words must lie in a live block, which takes 16 bytes
  // with 8-byte words. Otherwise the answer is 0.
  if (blockSize(address) < 2 * sizeof(uintptr_t)) return 0;
  const uintptr_t* words = static_cast<const uintptr_t*>(address);
  if (words[0] != reinterpret_cast<uintptr_t>(cfTypeClass())) return 0;
  return words[1];
}

// Registered on the first call. The address is the one cfTypeID compares with an object's first
// word.
const void* cfTypeClass() {
  static Class* c = registerClass("__NSCFType", "NSObject");
  return c;
}

}  // namespace sim::swift

// swift_conformsToProtocol: a witness table (here the protocol descriptor)
// when the type conforms; none for unknown types or protocols.
extern "C" const void* simSwiftConformsToProtocol(const void* type, const void* protocol) {
  using namespace sim::swift;
  std::string name;
  {
    std::lock_guard g(reg().lock);
    auto it = reg().protocolNames.find(protocol);
    if (it == reg().protocolNames.end()) return nullptr;
    // Copied so that the walk below runs without holding the lock.
    name = it->second;
  }
  // A class conforms if any ancestor does, so the search climbs until it finds the protocol or
  // runs out of superclasses.
  for (Type t = type; t; t = superclassOf(t)) {
    TypeInfo* info = infoOf(t);
    if (!info) return nullptr;
    if (info->protocols.count(name)) return protocol;
  }
  return nullptr;
}
