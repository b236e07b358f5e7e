// Helpers of the sample app: methods, per-object state, localized texts.
#include <algorithm>
#include <map>
#include <string>

#include "sample.h"
#include "sim/process.h"

namespace sample {

// Gives the other screens their common ground: methods defined from plain functions that don't
// receive the selector, named state attached to objects, localized texts and the contact data.
// State goes through one table that turns each name into a fixed address, so every caller using
// the same name reaches the same slot. The texts are looked up in the bundles on each call, while
// the contacts are built once and shared by reference.
void method(sim::Class* cls, std::string_view name, const char* types,
            std::function<Value(const Id& self, const Args& a)> fn) {
  cls->addMethod(name, types, [fn = std::move(fn)](const Id& self, sim::Sel, const Args& a) { return fn(self, a); });
}

Id rootView(const char* colorName) {
  Id root = sim::ui::createView("UIView", call(obj(classNamed("UIScreen"), "mainScreen"), "bounds").asRect());
  call(root, "setBackgroundColor:", {color(colorName)});
  return root;
}

// One key per name: associated objects are keyed by address.
static const void* stateKey(const char* key) {
  static auto* keys = new std::map<std::string, char>();
  // The first use of a name inserts it. Map nodes never move and the map is never freed, so the
  // address stays valid as a key; the char's value is not used. Going by the text also makes equal
  // literals in different files share a key.
  return &(*keys)[key];
}

// A null object reads as an empty Value, and setState ignores it, so callers can chain lookups
// without checking.
Value state(const Id& o, const char* key) { return o ? o->associated(stateKey(key)) : Value(); }
void setState(const Id& o, const char* key, Value v) {
  if (o) o->setAssociated(stateKey(key), std::move(v));
}

static Id mainBundle() { return obj(classNamed("NSBundle"), "mainBundle"); }

std::string text(const char* key) {
  return call(mainBundle(), "localizedStringForKey:value:table:", {key, "", Value()}).asString();
}

std::string kitText(const char* key) {
  std::string path = call(mainBundle(), "privateFrameworksPath").asString() + "/SampleKit.framework";
  Id kit = obj(classNamed("NSBundle"), "bundleWithPath:", {path});
  // Without the kit's bundle the key itself is shown.
  if (!kit) return key;
  return call(kit, "localizedStringForKey:value:table:", {key, "", "SampleKit"}).asString();
}

// English and German: "one" for exactly 1, "other" for every other count.
std::string plural(const char* key, int64_t count) {
  Value path = call(mainBundle(), "pathForResource:ofType:", {"Localizable", "stringsdict"});
  Value held = call(classNamed("NSDictionary"), "dictionaryWithContentsOfFile:", {path});
  // Refers into held, which must therefore outlive the loop below.
  const sim::Dict& table = held.asDict();
  auto entry = table.find(key);
  std::string out = std::to_string(count);
  if (entry == table.end()) return out;
  for (const auto& [name, rule] : entry->second.asDict()) {
    const sim::Dict& forms = rule.asDict();
    // An entry also holds its format string beside the rules; only a dictionary with this key is a
    // plural rule.
    if (!forms.count("NSStringFormatSpecTypeKey")) continue;
    // A count of 1 takes "one", or "other" if the rule has no "one"; 0 and 5 take "other". With
    // the form "%d people", 5 gives "5 people". If no rule fits, the bare number is returned.
    auto form = forms.find(count == 1 ? "one" : "other");
    if (form == forms.end()) form = forms.find("other");
    if (form == forms.end()) continue;
    out = form->second.asString();
    size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(count));
  }
  return out;
}

Id action(std::function<void()> fn) {
  return obj(classNamed("UIAction"), "actionWithHandler:", {sim::Block([fn](const Args&) -> Value {
               fn();
               return {};
             })});
}

std::string fill(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  size_t at = out.find("%@");
  // Only the first "%@" is replaced; a pattern without one comes back unchanged.
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

namespace {

// SAMPLE_CONTACTS: how many contacts the list starts with (a plain decimal
// from 1 to 100000); 200 otherwise.
size_t startingContacts() {
  std::string n = sim::environment("SAMPLE_CONTACTS").value_or("");
  if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) return 200;
  size_t v = size_t(std::stoul(n));
  return v >= 1 && v <= 100000 ? v : 200;
}

// The family names of the g-th group of twenty: the first ten groups have
// the ten plain names, later ones the same with a syllable per digit of
// g / 10 (each syllable begins with a letter of its own, so no two agree).
std::string familyName(size_t g) {
  static const char* last[] = {"Berg", "Fischer", "Hahn", "Keller", "Lang", "Meyer", "Neumann", "Roth", "Schulz",
                               "Vogel"};
  static const char* syllables[] = {"au", "bach", "dorf", "er", "feld", "hof", "mann", "stein", "wald", "zell"};
  std::string name = last[g % 10], suffix;
  for (size_t r = g / 10; r > 0; r /= 10) suffix = syllables[r % 10] + suffix;
  return name + suffix;
}

}  // namespace

std::vector<Contact>& contacts() {
  static auto* list = [] {
    static const char* first[] = {"Anna", "Ben", "Clara", "David", "Emma", "Felix", "Greta", "Hugo", "Ida", "Jonas",
                                  "Karla", "Leon", "Mia", "Noah", "Olga", "Paul", "Rosa", "Simon", "Tara", "Uwe"};
    auto* v = new std::vector<Contact>();
    size_t n = startingContacts();
    for (size_t i = 0; i < n; i++) {
      std::string f = first[i % 20], l = familyName(i / 20);
      std::string phone = "+49 30 " + std::to_string(5550100 + i * 7);
      std::string mail = f + "." + l + std::to_string(i) + "@example.com";
      for (char& c : mail) c = char(std::tolower(static_cast<unsigned char>(c)));
      v->push_back(Contact{f + " " + l, phone, mail, int64_t(i)});
    }
    std::stable_sort(v->begin(), v->end(), listedBefore);
    return v;
  }();
  return *list;
}

}  // namespace sample
