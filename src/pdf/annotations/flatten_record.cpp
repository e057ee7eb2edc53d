#include "src/pdf/annotations/flatten_record.h"

#include <any>

#include "src/command_surface.h"
#include "src/json_decode.h"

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

template <class F>
auto opt(const json* v, F conv) -> std::optional<decltype(conv(*v))> {
  if (!v || v->is_null()) return std::nullopt;
  return conv(*v);
}

}  // namespace

FlattenAnnotation read_flatten_annotation(const json& v) {
  constexpr const char* kFields[] = {
      "type", "page_index", "x", "y", "width", "height", "color", "opacity", "stroke_width", "text",
      "font_size", "font_family", "bold", "italic", "signature_data", "points", "fill", "fill_opacity",
      "stroke_opacity"};
  constexpr size_t kCount = std::size(kFields);
  const json* at[kCount] = {};
  const json* start = nullptr;
  const json* end = nullptr;
  if (v.is_array()) {
    if (v.size() != kCount)
      throw d::DecodeError("invalid length " + std::to_string(v.size()) +
                           ", expected struct FlattenAnnotation with 19 elements");
    for (size_t i = 0; i < kCount; ++i) at[i] = &v[i];
  } else {
    d::expect_object(v, "FlattenAnnotation");
    for (size_t i = 0; i < kCount; ++i) {
      auto it = v.find(kFields[i]);
      at[i] = it == v.end() ? nullptr : &*it;
    }
    auto s = v.find("start_point");
    if (s != v.end()) start = &*s;
    auto e = v.find("end_point");
    if (e != v.end()) end = &*e;
  }
  auto req = [&](size_t i) -> const json& {
    if (!at[i]) throw d::DecodeError(std::string("missing field `") + kFields[i] + "`");
    return *at[i];
  };
  FlattenAnnotation a;
  a.type = d::as_string(req(0));
  a.page_index = d::as_u32(req(1));
  a.x = d::as_f32(req(2));
  a.y = d::as_f32(req(3));
  a.width = d::as_f32(req(4));
  a.height = d::as_f32(req(5));
  a.color = d::as_string(req(6));
  a.opacity = opt(at[7], d::as_f32).value_or(1.0f);
  a.stroke_width = opt(at[8], d::as_f32);
  a.text = opt(at[9], d::as_string);
  a.font_size = opt(at[10], d::as_f32);
  a.font_family = opt(at[11], d::as_string);
  a.bold = opt(at[12], d::as_bool);
  a.italic = opt(at[13], d::as_bool);
  a.signature_data = opt(at[14], d::as_string);
  a.points = opt(at[15], as_points);
  a.fill = opt(at[16], d::as_string);
  a.fill_opacity = opt(at[17], d::as_f32);
  a.stroke_opacity = opt(at[18], d::as_f32);
  a.start_point = opt(start, as_point);
  a.end_point = opt(end, as_point);
  return a;
}

std::vector<FlattenAnnotation> read_flatten_annotation_list(const json& v) {
  if (!v.is_array()) d::invalid_type(v, "a sequence");
  std::vector<FlattenAnnotation> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_flatten_annotation(e));
  return out;
}

KAVRO_RECORD_READER(FlattenAnnotationList, [](const nlohmann::json& v) -> std::any {
  return read_flatten_annotation_list(v);
});

}  // namespace kavro_desktop_lib::pdf::annotations
