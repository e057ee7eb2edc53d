// CCITT fax data (the CCITTFaxDecode filter) decoded by libtiff's fax
// decoder, so redaction can blank such pictures instead of replacing them.
// The decoder lives in kavro-system.so with the other further image
// decoders; decode_ccitt forwards there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::pdf::annotations {

// The filter's /DecodeParms that decoding needs.
struct CcittParams {
  int64_t k = 0;                    // < 0 Group 4, 0 Group 3 one-dimensional, > 0 Group 3 two-dimensional
  bool encoded_byte_align = false;  // Group 3 lines start on a byte
  bool black_is_1 = false;
  uint32_t columns = 1728;
  uint32_t rows = 0;  // the image's height where the parameters give none
};

// The 1-bit samples CCITTFaxDecode gives (rows padded to whole bytes; 0 is
// black unless black_is_1); nothing when the data cannot be decoded whole.
std::optional<std::string> decode_ccitt(std::string_view data, const CcittParams& params);

}  // namespace kavro_desktop_lib::pdf::annotations
