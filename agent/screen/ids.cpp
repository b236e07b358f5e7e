#include "screen/ids.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

std::vector<std::string> QBLadderIds(const std::vector<QBCandidates>& candidates,
                                     const std::vector<std::string>& fallbacks, std::vector<int64_t>* tiers) {
  std::vector<const QBCandidates*> c;
  std::vector<const std::string*> f;
  for (const QBCandidates& one : candidates) c.push_back(&one);
  for (const std::string& one : fallbacks) f.push_back(&one);
  return QBLadderIds(c, f, tiers);
}

namespace {

// The texts of one ladder, each once, in one open-addressed table: how many
// elements hold it on each rung, which element claims it in the current
// pass, and whether an id took it. Entries stay put (the table never grows:
// it is sized for every text the ladder can meet).
class Texts {
 public:
  struct Entry {
    std::string_view text;
    size_t hash = 0;
    bool used = false;
    bool taken = false;
    int holders[5] = {};
    uint64_t claimedIn = 0;  // the pass of the claim below; 0: none
    size_t claimedBy = 0;
  };

  explicit Texts(size_t most) {
    size_t size = 16;
    while (size < 2 * most) size *= 2;
    slots_.resize(size);
  }

  Entry& at(std::string_view text) {
    size_t hash = std::hash<std::string_view>{}(text);
    Entry* e = probe(text, hash);
    if (!e->used) {
      e->used = true;
      e->text = text;
      e->hash = hash;
    }
    return *e;
  }

  const Entry* find(std::string_view text) {
    Entry* e = probe(text, std::hash<std::string_view>{}(text));
    return e->used ? e : nullptr;
  }

 private:
  Entry* probe(std::string_view text, size_t hash) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (!e.used || (e.hash == hash && e.text == text)) return &e;
    }
  }

  std::vector<Entry> slots_;
};

}  // namespace

std::vector<std::string> QBLadderIds(const std::vector<const QBCandidates*>& candidates,
                                     const std::vector<const std::string*>& fallbacks, std::vector<int64_t>* tiers) {
  const size_t n = candidates.size();
  if (n == 0) return {};
  // Every candidate text, and each numbered id made below (at most one per
  // element), has an entry.
  size_t most = n;
  for (const QBCandidates* c : candidates) most += c->size();
  Texts texts(most);

  // How many elements hold each text on each rung (the texts are the
  // candidates', which outlive this function).
  struct Candidate {
    int rung;
    const std::string* text;
    Texts::Entry* entry;
  };
  std::vector<Candidate> all;
  std::vector<size_t> from(n + 1, 0);
  all.reserve(most);
  for (size_t i = 0; i < n; ++i) {
    from[i] = all.size();
    for (const auto& [rung, text] : *candidates[i])
      if (rung >= 0 && rung <= 4) {
        Texts::Entry& e = texts.at(text);
        e.holders[rung]++;
        all.push_back({rung, &text, &e});
      }
  }
  from[n] = all.size();

  // Each element's qualifying candidates, lowest rung first: the values no
  // other element holds on the same rung.
  struct Choice {
    const Candidate* unique[5];
    size_t count = 0;
    size_t next = 0;  // the candidate taken; count when numbered
  };
  std::vector<Choice> choice(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = from[i]; k < from[i + 1]; ++k)
      if (all[k].entry->holders[all[k].rung] == 1 && choice[i].count < 5) choice[i].unique[choice[i].count++] = &all[k];

  // Two elements can still take one text from different rungs (an identifier
  // equal to another element's label). The lower rung keeps it (the earlier
  // element between equal rungs); the other passes over to its next
  // qualifying candidate. Each pass moves at least one element on, so this ends.
  uint64_t pass = 0;
  for (bool moved = true; moved;) {
    moved = false;
    ++pass;
    for (size_t i = 0; i < n; ++i) {
      Choice& c = choice[i];
      if (c.next >= c.count) continue;
      Texts::Entry& t = *c.unique[c.next]->entry;
      if (t.claimedIn != pass) {
        t.claimedIn = pass;
        t.claimedBy = i;
        continue;
      }
      Choice& o = choice[t.claimedBy];
      size_t loser = o.unique[o.next]->rung <= c.unique[c.next]->rung ? i : t.claimedBy;
      if (loser != i) t.claimedBy = i;
      choice[loser].next++;
      moved = true;
    }
  }

  for (const Choice& c : choice)
    if (c.next < c.count) c.unique[c.next]->entry->taken = true;

  std::vector<std::string> ids;
  ids.reserve(n);  // never grows past n: the entries of made ids view them in place
  std::unordered_map<std::string, int64_t> numbered;  // base -> next number
  for (size_t i = 0; i < n; ++i) {
    const Choice& c = choice[i];
    if (c.next < c.count) {
      ids.push_back(*c.unique[c.next]->text);
      if (tiers) tiers->push_back(c.unique[c.next]->rung);
      continue;
    }
    // No rung qualifies: the lowest-rung value (or the fallback) numbered,
    // passing over numbers another element's id already is.
    std::string base = from[i] < from[i + 1] ? *all[from[i]].text : i < fallbacks.size() ? *fallbacks[i] : "element";
    int64_t& k = numbered[base];
    auto takenAlready = [&](const std::string& made) {
      const Texts::Entry* e = texts.find(made);
      return e && e->taken;
    };
    std::string made = base + "#" + std::to_string(k);
    while (takenAlready(made)) made = base + "#" + std::to_string(++k);
    ++k;
    ids.push_back(std::move(made));
    texts.at(ids.back()).taken = true;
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
