/*
 * Trims and lower-cases UTF-8 text with ICU, so that table values and looked-up texts are brought
 * to the same form.
 */
#include "loc/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>

namespace {

bool blankOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  // ICU's macros give a negative value for ill-formed bytes; those count as content, so trimming
  // stops at them.
  if (c < 0) return false;
  int8_t t = u_charType(c);
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string QBTrimWhitespaceAndNewlines(std::string_view s) {
  // ICU offsets are 32-bit signed, so longer text is returned unchanged.
  if (s.size() > size_t(INT32_MAX)) return std::string(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = int32_t(s.size()), begin = 0, end = n;
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, end, c);
    if (!blankOrNewline(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (!blankOrNewline(c)) break;
    end = prev;
  }
  return std::string(s.substr(size_t(begin), size_t(end - begin)));
}

std::string QBLowercase(std::string_view s) {
  if (s.size() > size_t(INT32_MAX)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
