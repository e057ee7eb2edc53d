// Percent-encoding and form encoding of URLs.
//
// Percent-encoding of URL parts and the application/x-www-form-urlencoded
// format of the WHATWG URL Standard (serializer and parser).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro_desktop_lib::inline util::url_codec {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// RFC 3986: A-Z a-z 0-9 - . _ ~ kept, every other byte "%XX" (upper-case).
std::string percent_encode(std::string_view bytes);

// name=value pairs joined by "&"; letters, digits and * - . _ kept, a space
// written "+", every other byte "%XX".
std::string form_encode(const Pairs& pairs);

// Split at "&" (empty pieces skipped), then at the first "="; "+" is a
// space, escapes are decoded, and bytes that are not UTF-8 become U+FFFD.
Pairs form_decode(std::string_view query);

}  // namespace kavro_desktop_lib::util::url_codec
