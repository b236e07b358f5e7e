#include "net/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/text.h"

namespace {

// Marks a binary value as a number kept as its text; nothing else in the
// agent makes binary values.
constexpr uint64_t kNumberTextSubtype = 0x4E;

// The value QBJson holds for a JSON number, or the number as text when
// QBJson would print it otherwise than written.
QBJson numberOf(std::string_view t) {
  const char* end = t.data() + t.size();
  if (t.find_first_of(".eE") == std::string_view::npos) {
    if (t == "-0") return QBJsonNumber(t);
    if (t.front() == '-') {
      int64_t v = 0;
      if (auto r = std::from_chars(t.data(), end, v); r.ec == std::errc() && r.ptr == end) return QBJson(v);
    } else {
      uint64_t v = 0;
      if (auto r = std::from_chars(t.data(), end, v); r.ec == std::errc() && r.ptr == end) return QBJson(v);
    }
    return QBJsonNumber(t);
  }
  double d = 0;
  auto r = std::from_chars(t.data(), end, d);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) return QBJsonNumber(t);
  QBJson v(d);
  return v.dump() == t ? v : QBJsonNumber(t);
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// RFC 8259 text into QBJson, with an explicit stack instead of recursion.
// (The JSON libraries at hand turn every number into a double or a 64-bit
// integer, or refuse those past a double's range: neither keeps 1e400.)
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::optional<QBJson> read() {
    QBJson root;
    std::vector<QBJson*> open;  // only the innermost grows, so these stay valid
    std::string key;
    auto place = [&](QBJson v) -> QBJson* {
      if (open.empty()) {
        root = std::move(v);
        return &root;
      }
      QBJson& top = *open.back();
      if (top.is_array()) {
        top.push_back(std::move(v));
        return &top.back();
      }
      QBJson& member = top[key];  // a repeated key keeps its first place and its last value
      member = std::move(v);
      return &member;
    };
    bool wantValue = true;
    for (;;) {
      blanks();
      if (wantValue) {
        if (at('{') || at('[')) {
          bool object = t_[i_++] == '{';
          open.push_back(place(object ? QBJson::object() : QBJson::array()));
          blanks();
          if (at(object ? '}' : ']')) {
            ++i_;
            open.pop_back();
            wantValue = false;
          } else if (object && !memberKey(key)) {
            return std::nullopt;
          }
          continue;
        }
        QBJson v;
        if (!scalar(v)) return std::nullopt;
        place(std::move(v));
        wantValue = false;
        continue;
      }
      if (open.empty()) return i_ == t_.size() ? std::optional<QBJson>(std::move(root)) : std::nullopt;
      bool object = open.back()->is_object();
      if (at(',')) {
        ++i_;
        wantValue = true;
        if (object) {
          blanks();
          if (!memberKey(key)) return std::nullopt;
        }
      } else if (at(object ? '}' : ']')) {
        ++i_;
        open.pop_back();
      } else {
        return std::nullopt;
      }
    }
  }

 private:
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // A member's name and its colon; the value comes next.
  bool memberKey(std::string& key) {
    if (!at('"') || !text(key)) return false;
    blanks();
    if (!at(':')) return false;
    ++i_;
    return true;
  }
  bool scalar(QBJson& v) {
    if (at('"')) {
      std::string s;
      if (!text(s)) return false;
      v = std::move(s);
      return true;
    }
    for (auto [word, value] : {std::pair{"true", QBJson(true)}, {"false", QBJson(false)}, {"null", QBJson(nullptr)}})
      if (t_.substr(i_).starts_with(word)) {
        i_ += std::strlen(word);
        v = value;
        return true;
      }
    return number(v);
  }
  bool digits() {
    size_t from = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > from;
  }
  bool number(QBJson& v) {
    size_t from = i_;
    if (at('-')) ++i_;
    if (at('0'))
      ++i_;
    else if (!digits())
      return false;
    if (at('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    v = numberOf(t_.substr(from, i_ - from));
    return true;
  }
  bool hex4(uint32_t& cp) {
    if (i_ + 4 > t_.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[i_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      cp = cp * 16 + uint32_t(d);
    }
    return true;
  }
  // A string at '"'; the input is UTF-8 already, escapes are decoded.
  bool text(std::string& out) {
    out.clear();
    ++i_;
    for (;;) {
      size_t run = i_;
      while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' && static_cast<unsigned char>(t_[i_]) >= 0x20) ++i_;
      out.append(t_.substr(run, i_ - run));
      if (i_ >= t_.size() || static_cast<unsigned char>(t_[i_]) < 0x20) return false;
      if (t_[i_++] == '"') return true;
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!t_.substr(i_).starts_with("\\u")) return false;
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  std::string_view t_;
  size_t i_ = 0;
};

// A JSON number's decimal value: sign, significant digits, exponent.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  int64_t exponent = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal decimalOf(std::string_view t) {
  Decimal d;
  size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    d.negative = true;
    ++i;
  }
  int64_t fraction = 0;
  bool inFraction = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      inFraction = true;
      continue;
    }
    if (!d.digits.empty() || t[i] != '0') d.digits += t[i];
    if (inFraction) fraction++;
  }
  int64_t exponent = 0;
  if (i < t.size()) {
    ++i;
    bool minus = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    for (; i < t.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), int64_t(1) << 50);
    if (minus) exponent = -exponent;
  }
  d.exponent = exponent - fraction;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    d.exponent++;
  }
  if (d.digits.empty()) d = Decimal{};  // zero, whatever its sign
  return d;
}

// Writes compact JSON text without recursion, up to a cut when limit >= 0.
class Writer {
 public:
  explicit Writer(int64_t limit) : limit_(limit) {}

  void value(const QBJson& root) {
    struct Frame {
      const QBJson* v;
      QBJson::const_iterator it;
      bool first = true;
    };
    std::vector<Frame> stack;
    auto visit = [&](const QBJson& v) {
      if (v.is_object()) {
        put("{");
        stack.push_back({&v, v.begin()});
      } else if (v.is_array()) {
        put("[");
        stack.push_back({&v, v.begin()});
      } else {
        scalar(v);
      }
    };
    visit(root);
    while (!stack.empty() && !full()) {
      Frame& f = stack.back();
      if (f.it == f.v->end()) {
        put(f.v->is_object() ? "}" : "]");
        stack.pop_back();
        continue;
      }
      if (!f.first) put(",");
      f.first = false;
      const QBJson* v = f.v;
      QBJson::const_iterator at = f.it++;
      if (v->is_object()) {
        text(at.key());
        put(":");
      }
      visit(*at);  // may grow the stack: f is not used after this
    }
  }

  std::string out;

  bool full() const { return limit_ >= 0 && units_ > limit_; }

 private:
  void put(std::string_view s) {
    if (full()) return;
    out.append(s);
    if (limit_ >= 0) units_ += QBUtf16Length(s);
  }
  void scalar(const QBJson& v) {
    if (auto t = QBJsonNumberText(v))
      put(*t);
    else if (v.is_string())
      text(v.get_ref<const std::string&>());
    else
      put(v.dump());
  }
  void text(const std::string& s) {
    if (limit_ < 0) {
      put(QBJson(s).dump());
      return;
    }
    // Escapes only lengthen a string, so its first limit+1 characters
    // print at least as far as the cut.
    int64_t room = limit_ - units_ + 1;
    std::string part = QBUtf16Length(s) > room ? QBUtf16Prefix(s, room) : s;
    std::string quoted = QBJson(part).dump();
    if (part.size() < s.size()) quoted.pop_back();  // the string goes on past the cut
    put(quoted);
  }

  int64_t limit_;
  int64_t units_ = 0;
};

}  // namespace

std::optional<QBJson> QBParseJSONExact(std::string_view text, bool& tooDeep) {
  tooDeep = !QBJsonWithinDepth(text);
  if (tooDeep || !QBValidUTF8(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark, as QBJson's parser skips it
  return Reader(text).read();
}

QBJson QBJsonNumber(std::string_view text) {
  return QBJson::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberTextSubtype);
}

std::optional<std::string> QBJsonNumberText(const QBJson& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& b = value.get_binary();
  if (!b.has_subtype() || b.subtype() != kNumberTextSubtype) return std::nullopt;
  return std::string(b.begin(), b.end());
}

QBJson QBJsonForReply(const QBJson& value) {
  std::optional<std::string> text = QBJsonNumberText(value);
  if (!text) return value;
  double d = 0;
  auto r = std::from_chars(text->data(), text->data() + text->size(), d);  // not the app's locale
  if (r.ec == std::errc() && std::isfinite(d)) {
    QBJson number(d);
    if (decimalOf(number.dump()) == decimalOf(*text)) return number;
  }
  return *text;
}

std::string QBJsonWrite(const QBJson& value) {
  Writer w(-1);
  w.value(value);
  return std::move(w.out);
}

std::string QBJsonTextCut(const QBJson& value, int64_t n) {
  Writer w(n);
  try {
    w.value(value);
  } catch (const std::exception&) {
    return "null";  // text that is not UTF-8 cannot be written
  }
  return QBCutText(w.out, n);
}
