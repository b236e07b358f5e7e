// NSLocale: the user's languages and the locale the app runs in, from
// SIM_LANGUAGES. The current locale follows the first language, its region
// the language's own or the platform's default.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "sim/bundle.h"
#include "sim/runtime.h"

namespace sim {

namespace {

// Turns language tags into locale identifiers and exposes them through an NSLocale class.
// Registration installs a factory for objects that carry an identifier string, then the methods
// that create and read them. The current locale is derived from the first preferred language
// through the tag parser, while a caller's own identifier is stored unparsed. The code and country
// getters cut their answers out of that stored string.
constexpr const char* kDefaultRegion = "US";

struct LocaleObj : Object {
  using Object::Object;
  std::string identifier;
};

// The cast to unsigned char matters: the ctype functions are undefined for negative values, which
// bytes of non-ASCII text can be.
bool allOf(const std::string& s, int (*is)(int), size_t size) {
  if (s.size() != size) return false;
  for (char c : s)
    if (!is(static_cast<unsigned char>(c))) return false;
  return true;
}

// "language[-Script][-REGION]", as written in the preferences.
std::string identifierOf(const std::string& tag) {
  std::vector<std::string> parts;
  // Running while from <= size makes even an empty tag yield one empty part, so parts[0] below
  // exists.
  for (size_t from = 0; from <= tag.size();) {
    size_t dash = std::min(tag.find_first_of("-_", from), tag.size());
    parts.push_back(tag.substr(from, dash - from));
    from = dash + 1;
  }
  std::string language = parts[0], script, region;
  for (size_t i = 1; i < parts.size(); i++) {
    const std::string& p = parts[i];
    // A script counts only directly after the language; the first two-letter or three-digit part
    // becomes the region, and other parts are dropped. So "zh-hans-cn" gives "zh-Hans_CN",
    // "es-419" gives "es_419" and "fr" gives "fr_US".
    if (i == 1 && allOf(p, std::isalpha, 4)) script = p;
    else if (region.empty() && (allOf(p, std::isalpha, 2) || allOf(p, std::isdigit, 3))) region = p;
  }
  for (char& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (!script.empty()) script[0] = char(std::toupper(static_cast<unsigned char>(script[0])));
  if (language.empty()) return std::string("en_") + kDefaultRegion;
  return language + (script.empty() ? "" : "-" + script) + "_" + (region.empty() ? kDefaultRegion : region);
}

Id localeWith(Class* cls, std::string identifier) {
  Id l = cls->alloc();
  // The unchecked cast relies on the factory set in registerLocaleClass, so cls must be that class
  // or inherit its factory.
  static_cast<LocaleObj&>(*l).identifier = std::move(identifier);
  return l;
}

std::string identifierOfObject(const Id& self) {
  auto* l = dynamic_cast<LocaleObj*>(self.get());
  return l ? l->identifier : std::string();
}

}  // namespace

// Needs at least one preferred language, as front() of an empty list is undefined.
std::string currentLocaleIdentifier() { return identifierOf(preferredLanguages().front()); }

void registerLocaleClass() {
  Class* locale = registerClass("NSLocale", "NSObject", "Foundation");
  locale->setFactory([](Class* c) { return std::make_shared<LocaleObj>(c); });
  Class* meta = locale->metaclass();
  meta->addMethod("preferredLanguages", "@@:", [](const Id&, Sel, const Args&) -> Value {
    List out;
    for (const std::string& l : preferredLanguages()) out.push_back(l);
    return out;
  });
  for (const char* name : {"currentLocale", "autoupdatingCurrentLocale"})
    meta->addMethod(name, "@@:", [locale](const Id&, Sel, const Args&) -> Value {
      return localeWith(locale, currentLocaleIdentifier());
    });
  meta->addMethod("localeWithLocaleIdentifier:", "@@:@", [locale](const Id&, Sel, const Args& a) -> Value {
    return localeWith(locale, a.empty() ? std::string() : a[0].asString());
  });
  locale->addMethod("localeIdentifier", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    return identifierOfObject(self);
  });
  locale->addMethod("languageCode", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    std::string id = identifierOfObject(self);
    return id.substr(0, id.find_first_of("-_"));
  });
  locale->addMethod("countryCode", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    std::string id = identifierOfObject(self);
    // Only an underscore marks the region, so "zh-Hans_CN" gives "CN" and a bare "fr" gives nil.
    size_t u = id.rfind('_');
    return u == std::string::npos ? Value() : Value(id.substr(u + 1));
  });
}

}  // namespace sim
