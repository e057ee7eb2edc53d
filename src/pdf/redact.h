// True redaction: apply_redactions removes the text and image pixels under
// each area from the page (text_removal.h, redact_images.h), and what would
// still tell them (redact_leftovers.h), and then paints an opaque box over
// it, with an optional white label.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>

#include "src/pdf/annotations/text_removal.h"
#include "src/pdf/page_geometry.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

// One area as the page sends it: fractions of the page as shown, origin at
// the top left.
struct RedactionArea {
  uint32_t page = 0;  // 0-based
  double x = 0, y = 0, width = 0, height = 0;
  std::string color;  // "#rrggbb"
  std::optional<std::string> label;
};

// Throws decode::DecodeError with the reader's text.
RedactionArea read_redaction_area(const nlohmann::json& v);

// The user-space rectangle under a box given as fractions of the page as
// shown (origin top left).
Rectangle redaction_rect(const page_geometry::PageFrame& frame, double x, double y, double width, double height);

// Remove the text and image pixels under `rects` from the page (its own
// content and what it draws) and the annotations over them; the page gets a
// new content stream when its own operations changed. The images and forms
// it now draws as redacted copies join `originals`: once every page is done,
// drop_unused_originals (redact_leftovers.h) takes those no page draws out
// of the file. Shared by redaction and flattened "redact" boxes.
Status remove_content_under(QPDF& doc, QPDFObjectHandle page, const std::vector<Rectangle>& rects,
                            std::set<QPDFObjGen>& originals);

// `input` and `output` are canonical (checked) paths; they may be equal.
Status apply_redactions_impl(const std::string& input, const std::string& output,
                             const std::vector<RedactionArea>& areas);

// The body of apply_redactions: checks both paths, then redacts.
Status apply_redactions(const std::string& path, const std::string& output_path,
                        const std::vector<RedactionArea>& areas);

}  // namespace kavro_desktop_lib::pdf::annotations
