// The search field above the contact list: as the user types, the list
// shows only the contacts whose names hold the typed text (ignoring case).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <list>

#include "sample.h"

namespace sample {

namespace {

// Narrows the contact list to what is typed above it. Each edit stores the field's text under the
// controller's "query" key and reloads the table kept under "table"; the rows are then worked out
// afresh from that key as indexes into contacts(). Layout places the field and returns the frame
// left for the list.
std::string folded(std::string s) {
  // The cast matters: tolower on a negative char, such as a byte of a UTF-8 letter, is undefined.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Id addContactSearch(const Id& controller, const Id& root) {
  Id field = sim::ui::createView("UITextField", sim::Rect{});
  call(field, "setAccessibilityIdentifier:", {"contacts.search"});
  call(field, "setPlaceholder:", {text("contacts.search")});
  call(field, "setBorderStyle:", {int64_t(3)});
  call(field, "setBackgroundColor:", {color("secondarySystemBackgroundColor")});
  sim::WeakId weak = controller;
  // Weak, because the field holds the action and a strong capture would keep the field alive
  // through itself.
  sim::WeakId weakField = field;
  call(field, "addAction:forControlEvents:", {action([weak, weakField] {
                                                Id me = weak.lock(), f = weakField.lock();
                                                if (!me || !f) return;
                                                // Stored before the reload, so that rows computed
                                                // during it see the new text.
                                                setState(me, "query", call(f, "text").asString());
                                                call(state(me, "table").asObject(), "reloadData");
                                              }),
                                              sim::kEventEditingChanged});
  sim::ui::add(root, field);
  setState(controller, "search", field);
  return field;
}

sim::Rect layoutContactSearch(const Id& controller) {
  Id v = obj(controller, "view");
  sim::Rect b = call(v, "bounds").asRect();
  double top = call(v, "safeAreaInsets").asInsets().top;
  if (Id field = state(controller, "search").asObject())
    call(field, "setFrame:", {sim::rectMake(16, top + 8, b.size.width - 32, 36)});
  // 52 is a gap of 8, the field's 36 and another 8: with a top inset of 47 the field spans 55 to
  // 91 and the list starts at 99.
  double listTop = top + 52;
  return sim::rectMake(0, listTop, b.size.width, b.size.height - listTop);
}

const std::vector<int64_t>& shownContacts(const Id& controller) {
  // Asked for every row a list shows, so worked out once per text and change
  // of the contacts, as an app's filtered model is.
  struct Shown {
    sim::WeakId controller;
    std::string query;
    uint64_t version = 0;
    std::vector<int64_t> rows;
  };
  static auto* cache = new std::list<Shown>();  // main thread; entries stay put
  std::erase_if(*cache, [](const Shown& s) { return !s.controller.lock(); });
  std::string query = folded(state(controller, "query").asString());
  auto it = std::find_if(cache->begin(), cache->end(), [&](const Shown& s) { return s.controller.lock() == controller; });
  if (it == cache->end()) it = cache->insert(cache->end(), Shown{controller, {}, UINT64_MAX, {}});
  if (it->query == query && it->version == contactsVersion()) return it->rows;
  it->query = query;
  it->version = contactsVersion();
  it->rows.clear();
  const auto& all = contacts();
  for (size_t i = 0; i < all.size(); i++)
    if (query.empty() || folded(all[i].name).find(query) != std::string::npos) it->rows.push_back(int64_t(i));
  return it->rows;
}

}  // namespace sample
