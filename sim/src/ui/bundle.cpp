// Bundles beyond what Foundation answers: resources and string tables of a
// bundle, its Info.plist entries, embedded frameworks, and the bundles of the
// platform's own images.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal.h"
#include "sim/process.h"

namespace sim::ui {

namespace {

namespace fs = std::filesystem;

// The platform's own frameworks: known by identifier, not on disk here.
struct SystemBundleObj : Object {
  using Object::Object;
  // bundleForClass: fills both in right after alloc. bundlePath and resourcePath answer path
  // unchanged, and infoDictionary is built from identifier alone.
  std::string path, identifier;
};

// An unreadable file gives an empty string, the same as an empty one, so readTable checks that the
// file exists before it calls this. Binary mode keeps the bytes as they are on disk.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --- the strings-file text format: "key" = "value"; with comments -------------------

struct StringsParser {
  // The parser borrows the text and moves i through it. The text must outlive the parser, as the
  // local in readTable does.
  const std::string& s;
  size_t i = 0;

  // Loops because blanks and comments may follow one another in any mix. A lone '/' at the end of
  // the text matches neither comment form and is left for the caller to reject.
  void skip() {
    while (i < s.size()) {
      if (std::isspace(static_cast<unsigned char>(s[i]))) {
        i++;
      } else if (s.compare(i, 2, "//") == 0) {
        while (i < s.size() && s[i] != '\n') i++;
      } else if (s.compare(i, 2, "/*") == 0) {
        size_t end = s.find("*/", i + 2);
        i = end == std::string::npos ? s.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Reads one quoted string or one bare word and leaves i just after it. An empty quoted string is
  // a valid, empty token; nullopt means the text ended, a quote was left open, or the next
  // character can start neither form.
  std::optional<std::string> token() {
    skip();
    if (i >= s.size()) return std::nullopt;
    std::string out;
    if (s[i] == '"') {
      i++;
      while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
          out.push_back(c);
          continue;
        }
        if (i >= s.size()) return std::nullopt;
        char e = s[i++];
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          case 'U':
          case 'u': {
            uint32_t cp = 0;
            int n = 0;
            while (n < 4 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
              cp = cp * 16 + uint32_t(std::stoi(std::string(1, s[i]), nullptr, 16));
              i++;
              n++;
            }
            if (n == 0) return std::nullopt;
            appendUtf8(out, cp);
            break;
          }
          // Covers the escaped quote and the escaped backslash; an escape not listed above keeps
          // its character and loses the backslash.
          default: out.push_back(e);
        }
      }
      if (i >= s.size()) return std::nullopt;
      i++;
      return out;
    }
    // A bare word ends before the first character outside this set, so '=' and ';' stay in the
    // text for parse() to check.
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || std::string("_.$:/-").find(s[i]) != std::string::npos))
      out.push_back(s[i++]);
    if (out.empty()) return std::nullopt;
    return out;
  }

  // Reads entries until the text runs out. The result is all or nothing: one malformed entry gives
  // nullopt, whatever came before it. Empty text gives an empty table, and a repeated key keeps
  // its last value.
  std::optional<Dict> parse() {
    Dict d;
    for (;;) {
      skip();
      if (i >= s.size()) return d;
      auto key = token();
      if (!key) return std::nullopt;
      skip();
      // A key followed directly by a semicolon stands for itself: "OK"; is stored as OK = OK.
      if (i < s.size() && s[i] == ';') {
        i++;
        d[*key] = *key;
        continue;
      }
      if (i >= s.size() || s[i] != '=') return std::nullopt;
      i++;
      auto value = token();
      if (!value) return std::nullopt;
      skip();
      if (i >= s.size() || s[i] != ';') return std::nullopt;
      i++;
      d[*key] = *value;
    }
  }
};

// A property-list dictionary, or else a strings-file table; none when the
// file is neither.
std::optional<Dict> readTable(const std::string& path) {
  // The error_code form makes a missing or unreachable path read as "not a regular file" instead
  // of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  Value v = readPropertyList(path);
  if (!v.isNil()) {
    // An empty asDict() can mean a truly empty dictionary or a property list of another kind, such
    // as an array. The variant check tells them apart, so an empty dictionary is still a valid
    // table.
    if (v.asDict().empty() && !std::holds_alternative<std::shared_ptr<const Dict>>(v.v)) return std::nullopt;
    return v.asDict();
  }
  std::string text = readFile(path);
  // A UTF-8 byte order mark is neither blank, quote nor bare word, so leaving it in would make the
  // first token fail and reject the whole file.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return StringsParser{text}.parse();
}

// Tables read once per process, by file path.
const std::optional<Dict>& tableAt(const std::string& path) {
  // Failed reads are kept too, as nullopt, so a file that appears or changes later in the process
  // is not noticed. Returning a reference works because map entries stay in place when others are
  // added.
  static auto* tables = new std::map<std::string, std::optional<Dict>>();  // main thread, lives for the process
  auto it = tables->find(path);
  if (it == tables->end()) it = tables->emplace(path, readTable(path)).first;
  return it->second;
}

// Entries that are not strings are dropped, so the result can be shorter than the list.
std::vector<std::string> strings(const Value& v) {
  std::vector<std::string> out;
  for (const Value& e : v.asList())
    if (e.isString()) out.push_back(e.asString());
  return out;
}

// Goes through a message rather than a field, so a system framework bundle answers with its own
// override.
std::string pathOf(const Id& bundle) { return send(bundle, "bundlePath").asString(); }

// The result is a reference obtained from hold, so the caller must keep hold in scope for as long
// as it reads the dictionary.
const Dict& infoOf(const Id& bundle, Value& hold) {
  hold = send(bundle, "infoDictionary");
  return hold.asDict();
}

// The localizations to look in, best first: the preferred one, Base, then
// the development localization.
std::vector<std::string> lookupOrder(const Id& bundle) {
  // Base is added in any case, the development language only when it is not listed yet: preferred
  // fr with development en gives fr, Base, en, while preferred en gives en, Base.
  std::vector<std::string> dirs = strings(send(bundle, "preferredLocalizations"));
  dirs.push_back("Base");
  std::string dev = send(bundle, "developmentLocalization").asString();
  if (!dev.empty() && std::find(dirs.begin(), dirs.end(), dev) == dirs.end()) dirs.push_back(dev);
  return dirs;
}

// Resource lookup: the bundle's top level (or the given folder), then the
// localization folders in lookup order; one localization when one is named.
std::string findResource(const Id& bundle, const std::string& name, const std::string& type, const std::string& dir,
                         const std::string& localization) {
  std::string root = pathOf(bundle);
  if (root.empty()) return {};
  // With no type, the name is taken as the whole file name, extension included.
  std::string file = type.empty() ? name : name + "." + type;
  std::string base = dir.empty() ? root : root + "/" + dir;
  std::vector<std::string> places;
  if (localization.empty()) {
    places.push_back(base);
    for (const std::string& l : lookupOrder(bundle)) places.push_back(base + "/" + l + ".lproj");
  } else {
    // Naming a localization narrows the search to that one folder; the top level and the other
    // languages are not tried.
    places.push_back(base + "/" + localization + ".lproj");
  }
  std::error_code ec;
  for (const std::string& p : places)
    if (fs::is_regular_file(p + "/" + file, ec)) return p + "/" + file;
  return {};
}

}  // namespace


void registerBundleClasses() {
  Class* bundle = cls("NSBundle");
  // Being a subclass of NSBundle, it needs to override just the basic answers; bundleIdentifier
  // and the resource methods defined below on NSBundle work from these.
  Class* system = registerClass("_NSSystemFrameworkBundle", "NSBundle");
  system->setFactory([](Class* c) { return std::make_shared<SystemBundleObj>(c); });
  def(system, "bundlePath", "@@:", [](const Id& self, const Args&) -> Value { return as<SystemBundleObj>(self).path; });
  def(system, "resourcePath", "@@:", [](const Id& self, const Args&) -> Value { return as<SystemBundleObj>(self).path; });
  def(system, "infoDictionary", "@@:", [](const Id& self, const Args&) -> Value {
    return Dict{{"CFBundleIdentifier", as<SystemBundleObj>(self).identifier}};
  });
  def(system, "localizations", "@@:", [](const Id&, const Args&) -> Value { return List{Value("en")}; });
  def(system, "preferredLocalizations", "@@:", [](const Id&, const Args&) -> Value { return List{Value("en")}; });
  def(system, "developmentLocalization", "@@:", [](const Id&, const Args&) -> Value { return "en"; });

  // Tries three sources in order: the bundle path recorded on the class, the main bundle for a
  // class of the executable itself, and last an object standing for a platform framework.
  defClass(bundle, "bundleForClass:", "@@:#", [](const Id&, const Args& a) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(arg(a, 0).asObject());
    if (!c) return {};
    Id nsBundle = classObject(cls("NSBundle"));
    std::string path = c->cls->bundlePath();
    if (!path.empty()) return send(nsBundle, "bundleWithPath:", {path});
    std::string image = c->cls->image();
    if (image == executableName()) return send(nsBundle, "mainBundle");
    // One object per platform image, as the platform keeps one per bundle.
    static auto* systems = new std::map<std::string, Id>();  // main thread, lives for the process
    // The lookup inserts a null entry for a new image, and the reference lets the block below fill
    // it in. Later calls for that image get the same object back.
    Id& b = (*systems)[image];
    if (!b) {
      auto s = std::static_pointer_cast<SystemBundleObj>(cls("_NSSystemFrameworkBundle")->alloc());
      // UIKit is the one image renamed: it becomes
      // /System/Library/PrivateFrameworks/UIKitCore.framework with identifier com.apple.UIKitCore,
      // while Foundation gives /System/Library/Frameworks/Foundation.framework and
      // com.apple.Foundation.
      std::string name = image == "UIKit" ? "UIKitCore" : image;
      s->path = "/System/Library/" + std::string(image == "UIKit" ? "PrivateFrameworks/" : "Frameworks/") + name + ".framework";
      s->identifier = "com.apple." + name;
      b = s;
    }
    return b;
  });
  defClass(bundle, "allFrameworks", "@@:", [](const Id&, const Args&) -> Value {
    std::vector<Id> out;
    std::string main = mainBundlePath();
    std::error_code ec;
    if (!main.empty() && fs::is_directory(main + "/Frameworks", ec)) {
      std::vector<std::string> paths;
      for (const auto& e : fs::directory_iterator(main + "/Frameworks", ec))
        if (e.path().extension() == ".framework") paths.push_back(e.path().string());
      // Directory iteration has no defined order; sorting makes the answer the same on each call.
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths)
        if (Id b = send(classObject(cls("NSBundle")), "bundleWithPath:", {p}).asObject()) out.push_back(b);
    }
    return listOf(out);
  });
  defClass(bundle, "allBundles", "@@:", [](const Id&, const Args&) -> Value {
    Value main = send(classObject(cls("NSBundle")), "mainBundle");
    return main.isNil() ? List{} : List{main};
  });
  def(bundle, "bundleIdentifier", "@@:", [](const Id& self, const Args&) -> Value {
    Value hold;
    const Dict& info = infoOf(self, hold);
    auto it = info.find("CFBundleIdentifier");
    return it == info.end() || !it->second.isString() ? Value() : it->second;
  });
  def(bundle, "objectForInfoDictionaryKey:", "@@:@", [](const Id& self, const Args& a) -> Value {
    Value hold;
    const Dict& info = infoOf(self, hold);
    auto it = info.find(arg(a, 0).asString());
    return it == info.end() ? Value() : it->second;
  });
  def(bundle, "executablePath", "@@:", [](const Id& self, const Args&) -> Value {
    Value hold;
    const Dict& info = infoOf(self, hold);
    auto it = info.find("CFBundleExecutable");
    // A system framework bundle lists no executable in its dictionary, so it answers nil here.
    if (it == info.end()) return {};
    std::string path = pathOf(self);
    // An app's executable lies beside its bundle in the stand-in.
    if (path == mainBundlePath()) return (fs::path(path).parent_path() / it->second.asString()).string();
    return (fs::path(path) / it->second.asString()).string();
  });
  def(bundle, "privateFrameworksPath", "@@:", [](const Id& self, const Args&) -> Value { return pathOf(self) + "/Frameworks"; });
  def(bundle, "builtInPlugInsPath", "@@:", [](const Id& self, const Args&) -> Value { return pathOf(self) + "/PlugIns"; });
  def(bundle, "pathForResource:ofType:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    std::string p = findResource(self, arg(a, 0).asString(), arg(a, 1).asString(), "", "");
    return p.empty() ? Value() : Value(p);
  });
  def(bundle, "pathForResource:ofType:inDirectory:", "@@:@@@", [](const Id& self, const Args& a) -> Value {
    std::string p = findResource(self, arg(a, 0).asString(), arg(a, 1).asString(), arg(a, 2).asString(), "");
    return p.empty() ? Value() : Value(p);
  });
  def(bundle, "pathForResource:ofType:inDirectory:forLocalization:", "@@:@@@@", [](const Id& self, const Args& a) -> Value {
    std::string p = findResource(self, arg(a, 0).asString(), arg(a, 1).asString(), arg(a, 2).asString(), arg(a, 3).asString());
    return p.empty() ? Value() : Value(p);
  });
  // The table's value, else the given value when it is not empty, else the key.
  def(bundle, "localizedStringForKey:value:table:", "@@:@@@", [](const Id& self, const Args& a) -> Value {
    std::string key = arg(a, 0).asString();
    std::string table = arg(a, 2).isString() && !arg(a, 2).asString().empty() ? arg(a, 2).asString() : "Localizable";
    std::string root = pathOf(self);
    // Only the .lproj folders are searched, not the bundle's top level. A folder without the
    // table, or a table without the key, passes the search on to the next folder.
    if (!root.empty())
      for (const std::string& d : lookupOrder(self)) {
        const auto& t = tableAt(root + "/" + d + ".lproj/" + table + ".strings");
        if (!t) continue;
        auto it = t->find(key);
        if (it != t->end() && it->second.isString()) return it->second;
      }
    std::string fallback = arg(a, 1).asString();
    return fallback.empty() ? key : fallback;
  });

  Class* dict = registerClass("NSDictionary", "NSObject", "Foundation");
  // Property lists of any format, and string tables in the strings-file format.
  defClass(dict, "dictionaryWithContentsOfFile:", "@@:@", [](const Id&, const Args& a) -> Value {
    // Reads the file afresh on each call instead of using tableAt, so a file rewritten while the
    // program runs is seen.
    auto t = readTable(arg(a, 0).asString());
    return t ? Value(*t) : Value();
  });
}

}  // namespace sim::ui
