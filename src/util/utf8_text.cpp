/*
 * Round-trips the bytes through ICU's UTF-16 string: decoding does the replacing, and encoding
 * again yields well-formed UTF-8.
 */
#include "src/util/utf8_text.h"

#include <unicode/unistr.h>

namespace kavro_desktop_lib::inline util {

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

}  // namespace kavro_desktop_lib::util
