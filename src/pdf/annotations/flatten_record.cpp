/*
 * Turns JSON into FlattenAnnotation values and throws on input of the wrong shape. A list is read
 * element by element, and each element goes through one table of 19 field names whose positions
 * are the indices used by the reads after it. Three further fields are read by name, outside that
 * table. The list reader is also passed to KAVRO_RECORD_READER, with its result wrapped in
 * std::any.
 */
#include "src/pdf/annotations/flatten_record.h"

#include <any>

#include "src/command_surface.h"
#include "src/util/json_decode.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using nlohmann::json;
namespace d = decode;

PagePoint as_point(const json& v) {
  if (!v.is_array()) d::invalid_type(v, "a tuple of size 2");
  if (v.size() != 2)
    throw d::DecodeError("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  return {d::as_f32(v[0]), d::as_f32(v[1])};
}

std::vector<PagePoint> as_points(const json& v) { return d::list_of(v, as_point); }

}  // namespace

FlattenAnnotation read_flatten_annotation(const json& v) {
  // The indices below are positions in this list, and the array form follows the same order, so a
  // name inserted in the middle shifts both; index 15, for example, is points.
  d::RecordFields f(v, "FlattenAnnotation",
                 {"type", "page_index", "x", "y", "width", "height", "color", "opacity", "stroke_width", "text",
                  "font_size", "font_family", "bold", "italic", "signature_data", "points", "fill", "fill_opacity",
                  "stroke_opacity"});
  FlattenAnnotation a;
  a.type = d::as_string(f.required(0));
  a.page_index = d::as_u32(f.required(1));
  a.x = d::as_f32(f.required(2));
  a.y = d::as_f32(f.required(3));
  a.width = d::as_f32(f.required(4));
  a.height = d::as_f32(f.required(5));
  a.color = d::as_string(f.required(6));
  a.opacity = d::optional_of(f.optional(7), d::as_f32).value_or(1.0f);
  // Absence is kept here because the default depends on the type when drawn: 2 for freehand, 1.25
  // for underline, 1 for a rectangle.
  a.stroke_width = d::optional_of(f.optional(8), d::as_f32);
  a.text = d::optional_of(f.optional(9), d::as_string);
  a.font_size = d::optional_of(f.optional(10), d::as_f32);
  a.font_family = d::optional_of(f.optional(11), d::as_string);
  a.bold = d::optional_of(f.optional(12), d::as_bool);
  a.italic = d::optional_of(f.optional(13), d::as_bool);
  a.signature_data = d::optional_of(f.optional(14), d::as_string);
  a.points = d::optional_of(f.optional(15), as_points);
  a.fill = d::optional_of(f.optional(16), d::as_string);
  a.fill_opacity = d::optional_of(f.optional(17), d::as_f32);
  a.stroke_opacity = d::optional_of(f.optional(18), d::as_f32);
  // The sent ends of lines and arrows and the rotation exist only in the object form.
  if (v.is_object()) {
    a.start_point = d::optional_of(d::optional_field(v, "start_point"), as_point);
    a.end_point = d::optional_of(d::optional_field(v, "end_point"), as_point);
    a.rotation = d::optional_of(d::optional_field(v, "rotation"), d::as_f32);
  }
  return a;
}

std::vector<FlattenAnnotation> read_flatten_annotation_list(const json& v) {
  if (!v.is_array()) d::invalid_type(v, "a sequence");
  std::vector<FlattenAnnotation> out;
  out.reserve(v.size());
  // A bad element throws out of the loop, so the caller gets no partial list.
  for (const auto& e : v) out.push_back(read_flatten_annotation(e));
  return out;
}

// The std::any holds a std::vector<FlattenAnnotation>, and an any_cast must name exactly that
// type.
KAVRO_RECORD_READER(FlattenAnnotationList, [](const nlohmann::json& v) -> std::any {
  return read_flatten_annotation_list(v);
});

}  // namespace kavro_desktop_lib::pdf::annotations
