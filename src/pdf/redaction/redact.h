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

#include "src/pdf/redaction/text_removal.h"
#include "src/pdf/document/page_geometry.h"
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

// A picture under a box that could not be read, so the whole of it became a
// black placeholder: the 1-based page and the name the page draws it by
// ("Fm0/Im1" inside a form).
struct ReplacedImage {
  uint32_t page = 0;
  std::string image;
  bool operator==(const ReplacedImage&) const = default;
};

// Remove the text and image pixels under `rects` from the page (its own
// content and what it draws) and the annotations over them; the page gets a
// new content stream when its own operations changed. The images and forms
// it now draws as redacted copies join `originals`: once every page is done,
// drop_unused_originals (redact_leftovers.h) takes those no page draws out
// of the file. Answers the names of the pictures that became placeholders.
// Shared by redaction and flattened "redact" boxes.
Result<std::vector<std::string>> remove_content_under(QPDF& doc, QPDFObjectHandle page,
                                                      const std::vector<Rectangle>& rects,
                                                      std::set<QPDFObjGen>& originals);

// `input` and `output` are canonical (checked) paths; they may be equal.
// Answers the pictures that became placeholders (none when every picture
// under a box was blanked in place).
Result<std::vector<ReplacedImage>> apply_redactions_impl(const std::string& input, const std::string& output,
                                                         const std::vector<RedactionArea>& areas);

// The body of apply_redactions: checks both paths, then redacts.
Result<std::vector<ReplacedImage>> apply_redactions(const std::string& path, const std::string& output_path,
                                                    const std::vector<RedactionArea>& areas);

// The command's answer: null when every picture was blanked in place, else
// {"replaced_images": [{"page": 1, "image": "Im0"}, ...]}.
nlohmann::json redaction_answer(const std::vector<ReplacedImage>& replaced);

}  // namespace kavro_desktop_lib::pdf::annotations
