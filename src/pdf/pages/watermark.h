// Watermarks: a text or an image stamped on every page of a PDF, on top of
// the page's content, with an opacity, at one of five places, text turned
// about its centre. The command add_watermark and batch processing both
// call add_watermark() below.
#pragma once

#include <optional>
#include <string>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

struct WatermarkRequest {
  std::string path;         // input PDF (checked by add_watermark)
  std::string output_path;  // where the result goes; may equal path
  std::optional<std::string> text;
  std::optional<std::string> image_base64;  // PNG, JPEG, ... in standard Base64
  float font_size = 48;
  float opacity = 0.3f;     // used as given
  float rotation = 0;       // degrees, counter-clockwise
  std::string color;        // "#rrggbb"
  std::string position;     // "top-left", "top-right", "bottom-left", "bottom-right", else centre
  std::optional<std::string> font_family;  // default "Helvetica"
  std::optional<float> scale;              // image points per pixel, default 0.5
  // Refuse, before writing, a text with characters no face here draws
  // (shaped_text::check_characters) instead of drawing them as missing glyphs.
  bool check_characters = false;
};

// Checks both paths, stamps every page and writes the output (atomically,
// so a failure leaves an existing output, the input included, as it was).
Status add_watermark(const WatermarkRequest& request);

// Fraction of the page width and height (from the lower left of the page as
// shown) where a position puts the watermark's centre.
std::pair<double, double> watermark_anchor(const std::string& position);
// Average glyph width per point of size used to centre the text.
double watermark_glyph_factor(const std::string& family);

}  // namespace kavro_desktop_lib::pdf::annotations
