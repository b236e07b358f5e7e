// The inspector's page: plain HTML, CSS and a script, built into the program from page/.
#pragma once

#include <optional>
#include <string_view>

struct QBInspectPageFile {
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The file at a path below the token ("" and "index.html" are the page), or none.
std::optional<QBInspectPageFile> QBInspectPage(std::string_view path);
