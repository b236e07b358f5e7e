#include "net/json_limits.h"

#include <vector>

#include "core/text.h"

bool QBJsonWithinDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<QBJson> QBParseJSONBounded(std::string_view text, bool& tooDeep) {
  tooDeep = !QBJsonWithinDepth(text);
  if (tooDeep) return std::nullopt;
  QBJson v = QBJson::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

namespace {

// Collects output until it holds more than the cut keeps.
struct CutWriter {
  int64_t limit;
  std::string out;
  int64_t units = 0;
  bool full() const { return units > limit; }
  void put(std::string_view s) {
    if (full()) return;
    out.append(s);
    units += QBUtf16Length(s);
  }
  void putString(const std::string& s) {
    // Escapes only lengthen a string, so its first limit+1 characters
    // print at least as far as the cut.
    int64_t room = limit - units + 1;
    std::string part = QBUtf16Length(s) > room ? QBUtf16Prefix(s, room) : s;
    std::string quoted = QBJson(part).dump();
    if (part.size() < s.size()) quoted.pop_back();  // the string goes on past the cut
    put(quoted);
  }
};

}  // namespace

std::string QBJsonTextCut(const QBJson& value, int64_t n) {
  CutWriter w{n, {}, 0};
  try {
    struct Frame {
      const QBJson* v;
      QBJson::const_iterator it;
      bool first = true;
    };
    std::vector<Frame> stack;
    auto visit = [&](const QBJson& v) {
      if (v.is_object()) {
        w.put("{");
        stack.push_back({&v, v.begin()});
      } else if (v.is_array()) {
        w.put("[");
        stack.push_back({&v, v.begin()});
      } else if (v.is_string()) {
        w.putString(v.get_ref<const std::string&>());
      } else {
        w.put(v.dump());
      }
    };
    visit(value);
    while (!stack.empty() && !w.full()) {
      Frame& f = stack.back();
      if (f.it == f.v->end()) {
        w.put(f.v->is_object() ? "}" : "]");
        stack.pop_back();
        continue;
      }
      if (!f.first) w.put(",");
      f.first = false;
      const QBJson* v = f.v;
      QBJson::const_iterator at = f.it++;
      if (v->is_object()) {
        w.putString(at.key());
        w.put(":");
      }
      visit(*at);  // may grow the stack: f is not used after this
    }
  } catch (const std::exception&) {
    return "null";  // text that is not UTF-8 cannot be written
  }
  return QBCutText(w.out, n);
}
