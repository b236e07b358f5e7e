// NSBundle instances over bundle directories, and the user's preferred
// languages. There is one object per bundle directory; its Info.plist and
// localizations are read once, when it is made.
#include "sim/bundle.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "sim/process.h"
#include "sim/runtime.h"

namespace fs = std::filesystem;

namespace sim {

void registerLocaleClass();  // locale.cpp

namespace {

// The bundle's Info.plist as a dictionary; empty when absent or unreadable.
Dict readInfo(const std::string& bundlePath) {
  return readPropertyList((fs::path(bundlePath) / "Info.plist").string()).asDict();
}

// Listed names come first, in list order and without repeats or empty strings, then folder names
// in the byte order of the set. With CFBundleLocalizations fr, en, fr and folders en.lproj,
// de.lproj and Base.lproj, the result is fr, en, Base, de. Duplicates are found by exact spelling,
// so pt_BR in the list and pt-BR.lproj both stay.
std::vector<std::string> localizationsOf(const std::string& path, const Dict& info) {
  std::vector<std::string> out;
  auto listed = info.find("CFBundleLocalizations");
  if (listed != info.end())
    for (const Value& v : listed->second.asList())
      if (v.isString() && !v.asString().empty() && std::find(out.begin(), out.end(), v.asString()) == out.end())
        out.push_back(v.asString());
  // Folders too, as the platform merges both: a table shipped in a folder
  // the list forgot is still found.
  std::set<std::string> folders;
  std::error_code ec;
  // The error_code overloads keep the walk from throwing: a directory that can't be opened gives
  // no folders, and an error midway ends the loop with the folders found so far.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path p = it->path();
    // A separate code, so a failed check of one entry skips that entry; written into ec it would
    // end the whole walk.
    std::error_code dirEc;
    if (p.extension() == ".lproj" && !p.stem().empty() && fs::is_directory(p, dirEc)) folders.insert(p.stem().string());
  }
  for (const std::string& f : folders)
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

std::string developmentOf(const Dict& info) {
  auto it = info.find("CFBundleDevelopmentRegion");
  return it == info.end() ? std::string() : it->second.asString();
}

class BundleObj : public Object {
 public:
  // Members are initialized in the order they are declared, so path must stay before info, and
  // info before localizations. The parameter has been moved from by the time info is read, hence
  // this->path.
  BundleObj(Class* cls, std::string path)
      : Object(cls), path(std::move(path)), info(readInfo(this->path)), localizations(localizationsOf(this->path, info)) {}
  const std::string path;
  const Dict info;
  const std::vector<std::string> localizations;  // read once, as the Info.plist
};

// Null when the object is nil or of another class; the method bodies below test for that before
// they read a field.
std::shared_ptr<BundleObj> asBundle(const Id& o) { return std::dynamic_pointer_cast<BundleObj>(o); }

Value stringList(const std::vector<std::string>& items) {
  List l;
  for (const std::string& s : items) l.push_back(s);
  return l;
}

std::vector<std::string> stringsOf(const Value& v) {
  std::vector<std::string> out;
  for (const Value& item : v.asList())
    if (item.isString()) out.push_back(item.asString());
  return out;
}

// Folds ASCII case and underscores for comparing, so zh_Hant_TW and zh-Hant-TW both become
// zh-hant-tw. Results handed to callers keep their original spelling.
std::string normalized(std::string name) {
  for (char& c : name) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return name;
}

// The part before the first dash: pt for pt-br. Without a dash, find gives npos and substr returns
// the whole name.
std::string languageOf(const std::string& normalizedName) { return normalizedName.substr(0, normalizedName.find('-')); }

// One instance per bundle directory for the life of the process, as the
// platform keeps them: asked again, the same object answers.
Id makeBundle(const std::string& path) {
  if (path.empty()) return nullptr;
  static std::mutex lock;
  static auto* made = new std::map<std::string, Id>();  // lives for the process
  // By the directory the path names now: a relative path is read against
  // the current directory of this moment, as the platform resolves it.
  std::error_code ec;
  // Normalizing works on the text alone, so /a/b/../c/ becomes /a/c/ and symbolic links are not
  // resolved: a directory reached through a link gets its own key and object.
  std::string key = fs::absolute(path, ec).lexically_normal().string();
  if (ec) return nullptr;
  // Drops the trailing slash so that /a/c/ and /a/c share one object; the size test keeps the root
  // directory as it is.
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  // Held until the new object is in the map, so two threads asking for the same new path can't
  // each make one.
  std::lock_guard g(lock);
  if (auto it = made->find(key); it != made->end()) return it->second;
  // Checked after the lookup: a known bundle is still returned when its directory has gone. A
  // failure isn't stored, so the same path can succeed later once the directory exists.
  if (!fs::is_directory(key, ec)) return nullptr;
  Id bundle = std::make_shared<BundleObj>(classNamed("NSBundle"), key);
  made->emplace(key, bundle);
  return bundle;
}

// The platform's main bundle always exists: without an ".app" beside the
// executable it is the executable's own folder.
Id mainBundle() {
  // The path is worked out on the first call and the result, even nil, is kept for the life of the
  // process.
  static const Id* main = [] {
    std::string path = mainBundlePath();
    if (path.empty()) {
      std::error_code ec;
      path = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    }
    return new Id(makeBundle(path));
  }();
  return *main;
}

std::string mainDevelopmentLocalization() {
  auto b = asBundle(mainBundle());
  return b ? developmentOf(b->info) : std::string();
}

}  // namespace

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> out;
  std::string list = environment("SIM_LANGUAGES").value_or("");
  for (size_t from = 0; from <= list.size();) {
    // Without a further comma, find gives npos and min turns it into the end of the list. For "fr,
    // en-GB" the items are "fr" and " en-GB", trimmed below; from then becomes 10, past the size
    // of 9, and the loop ends.
    size_t comma = std::min(list.find(',', from), list.size());
    std::string item = list.substr(from, comma - from);
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    from = comma + 1;
  }
  if (out.empty()) out.push_back("en");
  return out;
}

// Reads the directory anew on each call, unlike a bundle object, which keeps the list from when it
// was made.
std::vector<std::string> bundleLocalizations(const std::string& bundlePath) {
  return localizationsOf(bundlePath, readInfo(bundlePath));
}

std::string developmentLocalization(const std::string& bundlePath) { return developmentOf(readInfo(bundlePath)); }

// Returns at most one name. An earlier preference wins even by a loose match: with en, pt-BR and
// pt-PT available and pt-AO, en preferred, pt-AO fails as pt-ao and as pt, then matches pt-BR by
// language, and en is not tried.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::vector<std::string>& preferences,
                                                const std::string& development) {
  if (available.empty()) return {};
  // The test sees the normalized name, but the pointer is to the caller's own entry, the first
  // that matches.
  auto find = [&](auto matches) -> const std::string* {
    for (const std::string& a : available)
      if (matches(normalized(a))) return &a;
    return nullptr;
  };
  for (const std::string& p : preferences) {
    std::string want = normalized(p);
    if (want.empty()) continue;
    // Shortens the tag from the right: zh-hant-tw, then zh-hant, then zh, so the most specific
    // match is taken.
    for (std::string tag = want; !tag.empty();) {
      if (auto a = find([&](const std::string& n) { return n == tag; })) return {*a};
      size_t dash = tag.rfind('-');
      tag = dash == std::string::npos ? std::string() : tag.substr(0, dash);
    }
    std::string language = languageOf(want);
    if (auto a = find([&](const std::string& n) { return languageOf(n) == language; })) return {*a};
  }
  if (!development.empty())
    if (auto a = find([&](const std::string& n) { return n == normalized(development); })) return {*a};
  // An entry named Base, in whatever case, is passed over here and is returned below when there is
  // nothing else.
  if (auto a = find([](const std::string& n) { return n != "base"; })) return {*a};
  return {available.front()};
}

void registerFoundationBundleClasses() {
  Class* bundle = registerClass("NSBundle", "NSObject", "Foundation");
  Class* meta = bundle->metaclass();
  meta->addMethod("mainBundle", "@@:", [](const Id&, Sel, const Args&) -> Value { return mainBundle(); });
  meta->addMethod("bundleWithPath:", "@@:@", [](const Id&, Sel, const Args& a) -> Value {
    return makeBundle(a.empty() ? std::string() : a[0].asString());
  });
  meta->addMethod("preferredLocalizationsFromArray:", "@@:@", [](const Id&, Sel, const Args& a) -> Value {
    return stringList(preferredLocalizations(stringsOf(a.empty() ? Value() : a[0]), preferredLanguages(),
                                             mainDevelopmentLocalization()));
  });
  meta->addMethod("preferredLocalizationsFromArray:forPreferences:", "@@:@@", [](const Id&, Sel, const Args& a) -> Value {
    // Nil preferences mean the user's languages, while an empty list is taken as given and leads
    // straight to the main bundle's development language.
    Value prefs = a.size() > 1 ? a[1] : Value();
    return stringList(preferredLocalizations(stringsOf(a.empty() ? Value() : a[0]),
                                             prefs.isNil() ? preferredLanguages() : stringsOf(prefs),
                                             mainDevelopmentLocalization()));
  });
  bundle->addMethod("bundlePath", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto b = asBundle(self);
    return b ? Value(b->path) : Value();
  });
  // Bundles of this platform are flat: resources sit beside Info.plist.
  bundle->addMethod("resourcePath", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto b = asBundle(self);
    return b ? Value(b->path) : Value();
  });
  bundle->addMethod("infoDictionary", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto b = asBundle(self);
    return b ? Value(b->info) : Value();
  });
  bundle->addMethod("localizations", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto b = asBundle(self);
    return b ? stringList(b->localizations) : Value(List());
  });
  bundle->addMethod("developmentLocalization", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto b = asBundle(self);
    std::string d = b ? developmentOf(b->info) : std::string();
    return d.empty() ? Value() : Value(d);
  });
  bundle->addMethod("preferredLocalizations", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto b = asBundle(self);
    if (!b) return List();
    // Falls back on this bundle's own development region, where the class methods above use the
    // main bundle's.
    return stringList(preferredLocalizations(b->localizations, preferredLanguages(), developmentOf(b->info)));
  });

  registerLocaleClass();
}

}  // namespace sim
