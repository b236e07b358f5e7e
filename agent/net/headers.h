// Header listing and redaction for side records, their bookkeeping weight,
// and the header adjustment of a response whose body was patched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

// Header maps are JSON objects from name to value; values that are not text
// are ignored wherever pairs are made.

// [name, value] pairs of the text entries, ordered by name ignoring case.
QBJson QBHeaderPairs(const QBJson& headerMap);
// {"headers": kept pairs, "dropped": secret names} and, when the walk
// stopped at the pair or character bound, "cut": true.
QBJson QBSafeHeaders(const QBJson& pairs);
// The side (or, for none with headers, {"type": null, "size": 0, "text": ""})
// with "headers", "dropped" when not empty, and "headers_cut" when the list
// was cut. None when there is neither a side nor a header.
std::optional<QBJson> QBWithHeaders(const std::optional<QBJson>& side, const QBJson& headerMap);
// Header fields as the platform lists them, a dictionary's text entries.
using QBHeaderFieldList = std::vector<std::pair<std::string, std::string>>;
// QBWithHeaders from such fields, without making the header map first.
std::optional<QBJson> QBWithHeaderFields(std::optional<QBJson> side, const QBHeaderFieldList& fields);
// Bookkeeping weight of a side record; 0 for anything that is not a map.
int64_t QBSideWeight(const QBJson& side);
// The map unchanged when nothing was patched; otherwise without its length,
// encoding and patched headers, plus "X-Quobel-Patched" = patched.
QBJson QBPatchedHeaders(const QBJson& headerMap, int64_t patched);

// Whether a header or parameter name looks like it names a secret.
bool QBSecretName(const std::string& name);
// Whether a header value carries a web token or a bearer/basic credential.
bool QBSecretValue(const std::string& value);
// The URL text with secrets replaced by "[redacted]": values of query
// parameters with secret names, and the password of the user part.
std::string QBRedactURL(const std::string& url);
