// Font files an app brings along: the platform's font registration.
#pragma once

#include <string>

namespace sim {

// Makes the faces of a font file available by name to +[UIFont
// fontWithName:size:]; false when the file holds no face.
bool registerFontFile(const std::string& path);

}  // namespace sim
