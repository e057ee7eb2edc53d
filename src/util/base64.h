// Base64 encoding and decoding.
//
// Base64 of RFC 4648 (standard alphabet with + and /, '=' padding, no line
// breaks): the one encoder and decoder every module uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::inline util::base64 {

std::string encode(std::string_view bytes);
// Strict decode: nullopt on a character outside the alphabet, bad padding or
// a length that is not a multiple of 4. ASCII white space is skipped.
std::optional<std::string> decode(std::string_view text);

// base64url (RFC 4648 section 5: "-" and "_" for "+" and "/") without padding.
std::string encode_url(std::string_view bytes);
// Strict: nullopt on any character outside that alphabet ("=" included), a
// length no encoding has, or leftover low bits that are not zero.
std::optional<std::string> decode_url(std::string_view text);

}  // namespace kavro_desktop_lib::util::base64
