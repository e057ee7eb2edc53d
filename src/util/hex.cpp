/*
 * Turns bytes into hex text, two digits for each byte: 0x4F gives "4F" with `upper` set, otherwise
 * "4f".
 */
#include "src/util/hex.h"

namespace kavro_desktop_lib::inline util::hex {

std::string encode(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace kavro_desktop_lib::util::hex
