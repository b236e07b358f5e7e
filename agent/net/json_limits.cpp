#include "net/json_limits.h"

#include <vector>

#include "core/text.h"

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
