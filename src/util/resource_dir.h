// Where the run-time resources live.
//
// Where the run-time resources live (the PDFium library, helper programs,
// fonts): "resources" beside the executable, else the build's source tree.
#pragma once

#include <optional>
#include <string>

namespace kavro_desktop_lib::inline util {

// The running executable's folder, if it can be read.
std::optional<std::string> executable_dir();
// The resource folder, or the reason it could not be resolved.
std::optional<std::string> resource_dir(std::string* why = nullptr);

}  // namespace kavro_desktop_lib::util
