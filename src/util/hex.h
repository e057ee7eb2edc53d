// Hexadecimal text of bytes: PDF hex strings, /Contents values, DER dumps.
#pragma once

#include <string>
#include <string_view>

namespace kavro_desktop_lib::inline util::hex {

// Two digits per byte, high half first.
std::string encode(std::string_view bytes, bool upper = false);

}  // namespace kavro_desktop_lib::util::hex
