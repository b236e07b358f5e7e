/*
 * Parses the text format of string tables into a map of keys to values. The bytes are first
 * brought to UTF-8, then a Reader walks them once with a single cursor that its helpers move
 * forward. Each helper reports failure by its result, and a failure anywhere makes the whole parse
 * give none, so entries read before it are dropped.
 */
#include "loc/strings_file.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/text.h"

namespace {

// Unpaired surrogates become U+FFFD, as the platform's decoder does.
std::optional<std::string> fromUtf16(std::string_view b, bool bigEndian) {
  // Half a unit at the end means the data is not UTF-16, and ICU takes the length as a 32-bit
  // signed count.
  if (b.size() % 2 != 0 || b.size() / 2 > size_t(INT32_MAX)) return std::nullopt;
  std::u16string units(b.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // For little-endian bytes 41 00, hi is read from index 1 and lo from index 0, which gives
    // 0x0041, "A".
    auto hi = uint8_t(b[2 * i + (bigEndian ? 0 : 1)]);
    auto lo = uint8_t(b[2 * i + (bigEndian ? 1 : 0)]);
    units[i] = char16_t((hi << 8) | lo);
  }
  std::string out;
  icu::UnicodeString(units.data(), int32_t(units.size())).toUTF8String(out);
  return out;
}

std::optional<std::string> decode(std::string_view b) {
  auto byte = [&](size_t i) { return uint8_t(b[i]); };
  if (b.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    // The mark has to go: it is neither white space nor an unquoted character, so the Reader would
    // fail on it at the first token.
    b.remove_prefix(3);
    return QBValidUTF8(b) ? std::optional<std::string>(b) : std::nullopt;
  }
  if (b.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return fromUtf16(b.substr(2), false);
  if (b.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return fromUtf16(b.substr(2), true);
  // Without a mark, a UTF-16 table begins with an ASCII character, one byte of which is zero.
  if (b.size() >= 2 && byte(0) == 0 && byte(1) != 0) return fromUtf16(b, true);
  if (b.size() >= 2 && byte(0) != 0 && byte(1) == 0) return fromUtf16(b, false);
  return QBValidUTF8(b) ? std::optional<std::string>(b) : std::nullopt;
}

// The macro checks nothing, so c must be a valid code point. Callers keep to this: octal escapes
// reach at most 511, and lone surrogates are replaced beforehand.
void appendCodePoint(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, size_t(n));
}

bool unquotedChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.' || c == ':' || c == '/' || c == '-';
}

// The -1 for other characters is also how hexUnit finds the end of the digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // Reads entries until the end of the text, or until the closing brace if an opening one was
  // seen. Every entry needs its semicolon, the last one included.
  std::optional<std::map<std::string, std::string>> table() {
    std::map<std::string, std::string> out;
    if (!skip()) return std::nullopt;
    bool braced = at('{');
    if (braced) ++i_;
    for (;;) {
      if (!skip()) return std::nullopt;
      if (end()) {
        if (braced) return std::nullopt;
        return out;
      }
      if (braced && at('}')) {
        ++i_;
        // Only white space and comments may follow the closing brace.
        if (!skip() || !end()) return std::nullopt;
        return out;
      }
      std::string key;
      if (!string(key) || !skip()) return std::nullopt;
      if (at(';')) {
        ++i_;
        out[key] = key;
        continue;
      }
      if (!at('=')) return std::nullopt;
      ++i_;
      std::string value;
      if (!skip() || !string(value) || !skip() || !at(';')) return std::nullopt;
      ++i_;
      out[key] = std::move(value);
    }
  }

 private:
  bool end() const { return i_ >= s_.size(); }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  // i_ never passes the end of the text, which compare() requires; near the end it compares the
  // shorter rest and finds it unequal.
  bool at(std::string_view t) const { return s_.compare(i_, t.size(), t) == 0; }
  // U+2028 and U+2029, three bytes each in UTF-8, which is why skip() advances by 3.
  bool lineSeparatorAt() const { return at("\xE2\x80\xA8") || at("\xE2\x80\xA9"); }

  // White space and comments; false on a comment that never ends.
  bool skip() {
    while (!end()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        ++i_;
      } else if (lineSeparatorAt()) {
        i_ += 3;
      } else if (at("/*")) {
        size_t close = s_.find("*/", i_ + 2);
        if (close == std::string::npos) return false;
        i_ = close + 2;
      } else if (at("//")) {
        while (!end() && !at('\n') && !at('\r') && !lineSeparatorAt()) ++i_;
      } else {
        break;
      }
    }
    return true;
  }

  bool string(std::string& out) {
    if (at('"') || at('\'')) return quoted(out);
    // A slash is allowed in unquoted words, so the loop also looks for the start of a comment: in
    // "a/b//c" the word is "a/b".
    size_t from = i_;
    while (!end() && unquotedChar(s_[i_]) && !at("//") && !at("/*")) ++i_;
    // An unquoted word needs at least one character; an empty key or value has to be written with
    // quotes.
    if (i_ == from) return false;
    out = s_.substr(from, i_ - from);
    return true;
  }

  bool quoted(std::string& out) {
    char quote = s_[i_++];
    for (;;) {
      if (end()) return false;
      char c = s_[i_++];
      // Only the quote that opened the string closes it, so "it's" needs no escape inside double
      // quotes.
      if (c == quote) return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (end()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case 'U':
        case 'u': unicodeEscape(out); break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // Up to two more octal digits: "\101" runs 1, 8, 65 and gives "A".
            for (int k = 0; k < 2 && !end() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) v = v * 8 + (s_[i_++] - '0');
            appendCodePoint(out, v);
          } else {
            out.push_back(e);  // \" \' \\ and any other character stand for themselves
          }
      }
    }
  }

  // After "\U": up to four hex digits make one UTF-16 unit; without any the
  // escape stands for the letter itself.
  std::optional<char16_t> hexUnit() {
    int v = 0, digits = 0;
    while (digits < 4 && !end() && hexValue(s_[i_]) >= 0) {
      v = v * 16 + hexValue(s_[i_++]);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return char16_t(v);
  }

  void unicodeEscape(std::string& out) {
    // The cursor stands just behind the letter; it has to be fetched before hexUnit moves on.
    char letter = s_[i_ - 1];
    auto unit = hexUnit();
    if (!unit) {
      out.push_back(letter);
      return;
    }
    // Characters beyond U+FFFF are written as two escapes: \UD83D\UDE00 is joined into U+1F600.
    if (U16_IS_LEAD(*unit) && (at("\\U") || at("\\u"))) {
      size_t back = i_;
      i_ += 2;
      auto trail = hexUnit();
      if (trail && U16_IS_TRAIL(*trail)) {
        appendCodePoint(out, U16_GET_SUPPLEMENTARY(*unit, *trail));
        return;
      }
      i_ = back;  // not a pair: the next escape is read on its own
    }
    // Reached by ordinary units, by a trail without a lead, and by a lead whose partner did not
    // follow.
    appendCodePoint(out, U16_IS_SURROGATE(*unit) ? 0xFFFD : UChar32(*unit));
  }

  // Held by reference, so the decoded text must outlive the Reader; the map it returns has its own
  // copies.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> QBParseStringsFile(std::string_view bytes) {
  auto text = decode(bytes);
  if (!text) return std::nullopt;
  return Reader(*text).table();
}
