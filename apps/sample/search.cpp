// The search field above the contact list: as the user types, the list
// shows only the contacts whose names hold the typed text (ignoring case).
#include <cctype>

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

std::vector<int64_t> shownContacts(const Id& controller) {
  std::string query = folded(state(controller, "query").asString());
  std::vector<int64_t> rows;
  const auto& all = contacts();
  for (size_t i = 0; i < all.size(); i++)
    if (query.empty() || folded(all[i].name).find(query) != std::string::npos) rows.push_back(int64_t(i));
  return rows;
}

}  // namespace sample
