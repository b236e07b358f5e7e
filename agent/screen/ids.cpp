#include "screen/ids.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

std::vector<std::string> QBLadderIds(const std::vector<QBCandidates>& candidates,
                                     const std::vector<std::string>& fallbacks, std::vector<int64_t>* tiers) {
  // How many elements hold each text, on any rung; an element holding one
  // text on two rungs counts once.
  std::unordered_map<std::string, int> holders;
  for (const QBCandidates& c : candidates) {
    std::set<std::string> own;
    for (const auto& [rung, text] : c) own.insert(text);
    for (const std::string& t : own) holders[t]++;
  }

  std::vector<std::string> ids;
  ids.reserve(candidates.size());
  std::unordered_map<std::string, int64_t> numbered;  // base -> next number
  std::unordered_set<std::string> takenNumbers;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const QBCandidates& c = candidates[i];
    std::optional<std::string> id;
    int64_t tier = 4;
    for (const auto& [rung, text] : c) {
      if (rung < 0 || rung > 4) continue;
      if (holders[text] == 1) {
        id = text;
        tier = rung;
        break;
      }
    }
    if (!id) {
      std::string base = i < fallbacks.size() ? fallbacks[i] : "element";
      for (const auto& [rung, text] : c)
        if (rung >= 0 && rung <= 4) {
          base = text;
          break;
        }
      int64_t& n = numbered[base];
      std::string made = base + "#" + std::to_string(n);
      // A numbered id never equals a text that an element holds, nor an id
      // numbered before it.
      while (holders.count(made) || takenNumbers.count(made)) made = base + "#" + std::to_string(++n);
      ++n;
      takenNumbers.insert(made);
      id = made;
      tier = 4;
    }
    ids.push_back(*id);
    if (tiers) tiers->push_back(tier);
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
