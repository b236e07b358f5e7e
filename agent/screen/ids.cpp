#include "screen/ids.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

std::vector<std::string> QBLadderIds(const std::vector<QBCandidates>& candidates,
                                     const std::vector<std::string>& fallbacks, std::vector<int64_t>* tiers) {
  // How many elements hold each text on each rung (the texts are the
  // candidates', which outlive this function).
  std::unordered_map<std::string_view, int> holders[5];
  for (const QBCandidates& c : candidates)
    for (const auto& [rung, text] : c)
      if (rung >= 0 && rung <= 4) holders[rung][text]++;

  // Each element's qualifying candidates, lowest rung first: the values no
  // other element holds on the same rung.
  struct Choice {
    std::vector<std::pair<int, const std::string*>> unique;
    size_t next = 0;  // the candidate taken; unique.size() when numbered
  };
  const size_t n = candidates.size();
  std::vector<Choice> choice(n);
  for (size_t i = 0; i < n; ++i)
    for (const auto& [rung, text] : candidates[i])
      if (rung >= 0 && rung <= 4 && holders[rung][text] == 1) choice[i].unique.emplace_back(rung, &text);

  // Two elements can still take one text from different rungs (an identifier
  // equal to another element's label). The lower rung keeps it (the earlier
  // element between equal rungs); the other passes over to its next
  // qualifying candidate. Each pass moves at least one element on, so this ends.
  for (bool moved = true; moved;) {
    moved = false;
    std::unordered_map<std::string_view, size_t> owner;
    for (size_t i = 0; i < n; ++i) {
      Choice& c = choice[i];
      if (c.next >= c.unique.size()) continue;
      auto [it, fresh] = owner.try_emplace(*c.unique[c.next].second, i);
      if (fresh) continue;
      Choice& o = choice[it->second];
      size_t loser = o.unique[o.next].first <= c.unique[c.next].first ? i : it->second;
      if (loser != i) it->second = i;
      choice[loser].next++;
      moved = true;
    }
  }

  std::unordered_set<std::string> taken;
  for (const Choice& c : choice)
    if (c.next < c.unique.size()) taken.insert(*c.unique[c.next].second);

  std::vector<std::string> ids;
  ids.reserve(n);
  std::unordered_map<std::string, int64_t> numbered;  // base -> next number
  for (size_t i = 0; i < n; ++i) {
    const Choice& c = choice[i];
    if (c.next < c.unique.size()) {
      ids.push_back(*c.unique[c.next].second);
      if (tiers) tiers->push_back(c.unique[c.next].first);
      continue;
    }
    // No rung qualifies: the lowest-rung value (or the fallback) numbered,
    // passing over numbers another element's id already is.
    std::string base = i < fallbacks.size() ? fallbacks[i] : "element";
    for (const auto& [rung, text] : candidates[i])
      if (rung >= 0 && rung <= 4) {
        base = text;
        break;
      }
    int64_t& k = numbered[base];
    std::string made = base + "#" + std::to_string(k);
    while (taken.count(made)) made = base + "#" + std::to_string(++k);
    ++k;
    taken.insert(made);
    ids.push_back(made);
    if (tiers) tiers->push_back(4);
  }
  return ids;
}

bool QBPrivateClassName(const std::string& name) { return name.rfind("_", 0) == 0 && name.rfind("_Tt", 0) != 0; }

std::string QBFallbackName(const std::string& className, bool staticText, bool legacy) {
  if (legacy || !QBPrivateClassName(className)) return className;
  return staticText ? "text" : "element";
}

std::string QBPathStepName(const std::vector<std::string>& chain, bool legacy) {
  std::string n = chain.empty() ? "" : chain.front();
  if (legacy || !QBPrivateClassName(n)) return n;
  std::string pub = "NSObject";
  for (const std::string& c : chain)
    if (!QBPrivateClassName(c)) {
      pub = c;
      break;
    }
  for (std::string prefix : {"UI", "NS"}) {
    if (pub.rfind(prefix, 0) == 0) {
      if (pub.size() > prefix.size() && std::isupper(static_cast<unsigned char>(pub[prefix.size()])))
        pub = pub.substr(prefix.size());
      break;
    }
  }
  if (!pub.empty()) pub[0] = char(std::tolower(static_cast<unsigned char>(pub[0])));
  return pub.empty() ? "view" : pub;
}

std::string QBCellCandidate(const std::string& position, bool isTheCell, const std::string& label,
                            const std::string& className, bool staticText, bool legacy) {
  if (isTheCell) return position;
  if (!label.empty()) return position + " " + label;
  return position + " " + QBFallbackName(className, staticText, legacy);
}

std::vector<std::string> QBOverlayIds(const std::vector<std::string>& taken, const std::vector<std::string>& overlay) {
  std::unordered_set<std::string> seen(taken.begin(), taken.end());
  std::unordered_set<std::string> own(overlay.begin(), overlay.end());
  std::vector<std::string> out;
  out.reserve(overlay.size());
  for (const std::string& d : overlay) {
    std::string result = d;
    if (seen.count(d)) {
      for (int64_t k = 1;; ++k) {
        std::string candidate = d + "#" + std::to_string(k);
        if (!own.count(candidate) && !seen.count(candidate)) {
          result = candidate;
          break;
        }
      }
    }
    seen.insert(result);
    out.push_back(result);
  }
  return out;
}

std::vector<std::string> QBComposeOldIds(const std::string& newId, const QBJson& exportOlder, const std::string& currentId,
                                         int64_t tier, const std::string& label, const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (s.empty() || s == newId || std::find(out.begin(), out.end(), s) != out.end()) return;
    out.push_back(s);
  };
  if (exportOlder.is_array())
    for (const auto& e : exportOlder)
      if (e.is_string()) add(e.get<std::string>());
  if ((tier == 2 || tier == 4) && !label.empty() && std::count(labels.begin(), labels.end(), label) == 1) add(label);
  add(currentId);
  return out;
}

int64_t QBIdIndex(const std::vector<std::string>& first, const std::vector<std::string>& second, const std::string& id) {
  if (auto it = std::find(first.begin(), first.end(), id); it != first.end()) return it - first.begin();
  if (auto it = std::find(second.begin(), second.end(), id); it != second.end()) return it - second.begin();
  return QBNotFound;
}
