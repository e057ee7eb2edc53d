// Pixel windows: which pixels of an image lie under page-space rectangles,
// given the matrix that places the image's unit square on the page. Used to
// decide whether a redaction touches an image (or a form's box) at all and,
// if so, which samples to destroy.
#pragma once

#include <cstdint>
#include <vector>

#include "src/pdf/images/sample_window.h"
#include "src/pdf/redaction/text_removal.h"  // Rectangle

namespace kavro_desktop_lib::pdf::annotations {

// a b c d e f as in PDF: (u, v) -> (a·u + c·v + e, b·u + d·v + f).
struct Placement {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};


// The pixels whose footprint on the page meets a rectangle, under any
// placement (turned or skewed too): per rectangle, in the rectangles' order,
// runs of rows that share their span of columns, top to bottom. Rectangles
// are grown by half a point so a box drawn flush with an image edge still
// bites; a flat placement (determinant ~0) that a rectangle overlaps yields
// the whole image.
std::vector<SampleWindow> sample_windows(const Placement& m, uint32_t width, uint32_t height,
                                         const std::vector<Rectangle>& rects);

// Does any rectangle touch the placement? (sample_windows with a 1×1 image.)
bool placement_hit(const Placement& m, const std::vector<Rectangle>& rects);

}  // namespace kavro_desktop_lib::pdf::annotations
