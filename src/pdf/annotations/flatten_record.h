// FlattenAnnotation: one annotation of the page's overlay as it reaches
// flatten_annotations, and its strict JSON reader (object form, or an array
// of 19 values in field order).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::pdf::annotations {

using PagePoint = std::array<float, 2>;  // page fractions, origin top left

struct FlattenAnnotation {
  std::string type;
  uint32_t page_index = 0;
  float x = 0, y = 0, width = 0, height = 0;
  std::string color;
  float opacity = 1;  // the page always sends it; older payloads may not
  std::optional<float> stroke_width;
  std::optional<std::string> text;
  std::optional<float> font_size;
  // The face of "text": a standard family ("Helvetica", "Times", "Courier")
  // or one of the embedded families (flatten_fonts.h); Helvetica otherwise.
  std::optional<std::string> font_family;
  std::optional<bool> bold, italic;
  std::optional<std::string> signature_data;
  // Freehand stroke; for "polygon" its outline, for "line"/"arrow" the
  // start and end when no start_point/end_point are given.
  std::optional<std::vector<PagePoint>> points;
  std::optional<std::string> fill;
  std::optional<float> fill_opacity;
  std::optional<float> stroke_opacity;
  // Ends of "line" and "arrow" (object form only).
  std::optional<PagePoint> start_point, end_point;
  // Degrees clockwise about the box's centre, as the page shows the record
  // (object form only; absent means upright).
  std::optional<float> rotation;
};

// Throws decode::DecodeError with the reader's text.
FlattenAnnotation read_flatten_annotation(const nlohmann::json& v);
std::vector<FlattenAnnotation> read_flatten_annotation_list(const nlohmann::json& v);

}  // namespace kavro_desktop_lib::pdf::annotations
