// Strict decoding of JSON values into C++ types, with clear mismatch texts.
//
// Strict JSON decoding with the reader's own mismatch texts ("invalid type:
// string \"x\", expected u32"). Command arguments and the records that
// commands take (RenderOptions, FlattenAnnotation, ...) are read with these.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::inline util::decode {

using nlohmann::json;

// A decoding failure; what() is the text shown after the argument key.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "string \"abc\"", "integer `5`", "floating point `1.5`", "null", "map", ...
std::string describe_unexpected(const json& v);
// The same without the value ("integer", "string"), for secrets.
std::string describe_kind(const json& v);
[[noreturn]] void invalid_type(const json& v, std::string_view expected);
[[noreturn]] void invalid_value(const json& v, std::string_view expected);

std::string as_string(const json& v);
bool as_bool(const json& v);
uint16_t as_u16(const json& v);
uint32_t as_u32(const json& v);
uint64_t as_u64(const json& v);
// Numbers from outside are coordinates, sizes, opacities, scales and
// angles: none is meaningful beyond this magnitude, and larger ones (or a
// value that overflows an f32) would be written as infinities or reals that
// PDF readers refuse, so both readers refuse them as invalid values.
inline constexpr double kMaxArgumentMagnitude = 1e6;
float as_f32(const json& v);
// An opacity: an f32 from 0 (transparent) to 1 (opaque); anything else
// would be written as a /CA that readers clamp or refuse.
float as_opacity(const json& v);
double as_f64(const json& v);
std::vector<std::string> as_string_list(const json& v);
std::vector<uint32_t> as_u32_list(const json& v);

// Parses one JSON value with only white space after it, refusing an
// object that gives a member twice ("duplicate field `x`"); throws
// DecodeError with the parser's text.
json parse_strict(std::string_view text);

// How deep a command's arguments may nest, the argument object itself
// counted as the first level. No command reads more than a few levels, and
// serialising, copying or comparing a JSON value recurses once per level:
// deeper values are refused before anything walks them.
inline constexpr size_t kMaxArgumentDepth = 64;

// What parse_arguments noticed: the first member given twice in any object,
// and the first place where the nesting passed the limit, each as the
// member names from the outermost object down (empty when there is none;
// a place that lies in no member of an object is the path {""}).
struct ParseNotes {
  std::vector<std::string> duplicate_path;
  std::vector<std::string> too_deep_path;
};

// Parses one JSON value (a discarded value when the text is not JSON),
// noting what ParseNotes says. Objects and arrays deeper than `max_depth`
// levels are not built at all: the value holds nothing below that depth.
// The parser itself keeps its own stack, so any depth of text is safe.
json parse_arguments(std::string_view text, ParseNotes& notes, size_t max_depth = kMaxArgumentDepth);

// parse_arguments' value and duplicate path, with no depth limit.
json parse_noting_duplicate(std::string_view text, std::vector<std::string>& duplicate_path);

// Record fields. `record` names the struct in "expected struct X" texts.
void expect_object(const json& v, std::string_view record);
const json& required_field(const json& obj, const char* field);  // "missing field `x`"
// A record given as an object (fields by name) or as an array of exactly
// one value per field, in order: each field's value, nullptr where the
// object lacks it. Another kind, or an array of another length, is refused
// with the reader's texts ("invalid length 3, expected struct X with 8 elements").
std::vector<const json*> record_fields(const json& v, std::string_view record, const std::vector<const char*>& fields);
// record_fields with the field texts kept: required(i) refuses an absent
// field ("missing field `x`"), optional(i) answers nullptr for absent or null.
class RecordFields {
 public:
  RecordFields(const json& v, std::string_view record, std::vector<const char*> fields)
      : names_(std::move(fields)), at_(record_fields(v, record, names_)) {}
  const json& required(size_t i) const {
    if (!at_[i]) throw DecodeError(std::string("missing field `") + names_[i] + "`");
    return *at_[i];
  }
  const json* optional(size_t i) const { return at_[i] && !at_[i]->is_null() ? at_[i] : nullptr; }

 private:
  std::vector<const char*> names_;
  std::vector<const json*> at_;
};
// Missing or null: nullopt.
const json* optional_field(const json& obj, const char* field);

// An optional value read by `conv`: nullopt for a missing or null value.
template <class F>
auto optional_of(const json* v, F conv) -> std::optional<decltype(conv(*v))> {
  if (!v || v->is_null()) return std::nullopt;
  return conv(*v);
}

// A list whose elements are read by `elem`.
template <class F>
auto list_of(const json& v, F elem) -> std::vector<decltype(elem(v))> {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<decltype(elem(v))> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(elem(e));
  return out;
}

}  // namespace kavro_desktop_lib::util::decode
