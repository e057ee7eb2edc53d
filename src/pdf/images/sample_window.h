// A window of a picture's samples: what redaction clears and what the
// picture codecs code again.
#pragma once

#include <cstdint>

namespace kavro_desktop_lib::pdf::annotations {

// Columns [x0, x1), rows [y0, y1), row 0 at the top of the image.
struct SampleWindow {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const SampleWindow&) const = default;
};

}  // namespace kavro_desktop_lib::pdf::annotations
