#include "target/resolve.h"

#include <algorithm>
#include <vector>

#include "core/reply.h"

namespace {

QBElementRef found(const QBElementRef& e, const char* how, std::string* matched) {
  if (matched) *matched = how;
  return e;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

QBElementRef QBResolve(const QBScreen& s, const std::string& x, std::string* matched, QBJson* refusal) {
  const auto& list = s.affordances();
  for (const QBElementRef& e : list)
    if (e->eid() == x) return found(e, "id", matched);
  for (const QBElementRef& e : list)
    if (e->oldId() && *e->oldId() == x) return found(e, "id", matched);
  for (const QBElementRef& e : list)
    if (e->olderIds())
      for (const std::string& older : *e->olderIds())
        if (older == x) return found(e, "id", matched);

  // Tags of the main screen win over those of overlay windows.
  std::vector<QBElementRef> tagged;
  for (bool overlay : {false, true}) {
    for (const QBElementRef& e : list)
      if (!e->ident().empty() && e->ident() == x && (overlay ? e->window() != nullptr : !e->parent() && !e->window()))
        tagged.push_back(e);
    if (!tagged.empty()) break;
  }
  if (tagged.size() == 1) return found(tagged.front(), "tag", matched);
  if (tagged.size() > 1) {
    if (refusal) {
      std::vector<std::string> ids;
      for (const QBElementRef& e : tagged) ids.push_back(e->eid());
      *refusal = QBJson{{"ok", false},
                        {"matched", "tag"},
                        {"ambiguous", tagged.size()},
                        {"ids", ids},
                        {"error", "'" + QBQuoted(x) + "' matches " + std::to_string(tagged.size()) +
                                      " elements; the id is not resolved and nothing was done; name one by its id: " +
                                      joined(ids)}};
    }
    return nullptr;
  }

  for (const QBElementRef& e : list)
    if (!e->parent() && !QBShownLabel(*e).empty() && QBShownLabel(*e) == x) return found(e, "text", matched);
  if (refusal) *refusal = QBNoMatch(x);
  return nullptr;
}

QBJson QBNoMatch(const std::string& id) {
  return QBJson{{"ok", false},
                {"error", "no element matches '" + QBQuoted(id) + "' (ids are this agent's own, " +
                              QB_VERSION + ")"}};
}

size_t QBLongestName(const QBScreen& s) {
  size_t longest = 0;
  for (const QBElementRef& e : s.affordances()) {
    longest = std::max({longest, e->eid().size(), e->ident().size(), QBShownLabel(*e).size()});
    if (e->oldId()) longest = std::max(longest, e->oldId()->size());
    if (e->olderIds())
      for (const std::string& older : *e->olderIds()) longest = std::max(longest, older.size());
  }
  return longest;
}

std::optional<std::string> QBLeadingId(const QBScreen& s, const std::string& t) {
  std::string best;
  auto consider = [&](const std::string& n) {
    if (n.empty() || n.size() <= best.size()) return;
    if (t == n || (t.size() > n.size() && t.compare(0, n.size(), n) == 0 && t[n.size()] == ' ')) best = n;
  };
  for (const QBElementRef& e : s.affordances()) {
    consider(e->eid());
    consider(e->oldId().value_or(""));
    if (e->olderIds())
      for (const std::string& older : *e->olderIds()) consider(older);
  }
  for (const QBElementRef& e : s.affordances()) {
    consider(e->ident());
    consider(QBShownLabel(*e));
  }
  if (best.empty()) return std::nullopt;
  return best;
}
