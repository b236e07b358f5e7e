// The strings-file text format: "key" = "value"; entries, as string tables
// are written by hand or saved as text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The entries of a strings file given as the bytes on disk, or none when the
// bytes do not read as a table (nothing partial is returned).
//
// Encoding: a UTF-8 or UTF-16 byte-order mark decides; without one, a UTF-16
// file is recognised by the zero byte of its first (ASCII) character, and
// anything else must be valid UTF-8.
//
// Syntax: entries `key = value;` or `key;` (the key is also the value),
// optionally enclosed in one pair of braces. Keys and values are quoted
// strings ("..." or '...') or unquoted words of the characters
// [A-Za-z0-9_$.:/-]. In quoted strings the escapes \a \b \f \n \r \t \v,
// \" \' \\, \U or \u with up to four hex digits (a surrogate pair of two such
// escapes is one character; a lone surrogate becomes U+FFFD), and up to three
// octal digits (the code point of that value) are read; a backslash before
// any other character stands for that character. /* */ and // comments and
// white space may separate any two tokens. A key given twice keeps its last
// value. Empty input is an empty table.
std::optional<std::map<std::string, std::string>> QBParseStringsFile(std::string_view bytes);
