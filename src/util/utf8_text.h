// Bytes read as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace kavro_desktop_lib::inline util {

// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace kavro_desktop_lib::util
