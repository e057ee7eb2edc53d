/*
 * Turns nlohmann::json values into C++ scalars, lists and record fields, and throws DecodeError
 * when a value does not fit. The scalar readers test the kind first (invalid_type) and, for
 * numbers, the range next (invalid_value); both texts show the value through describe_unexpected.
 * Parsing runs with an ArgumentWatch as the parser's callback, which fills a ParseNotes while the
 * value is built. parse_arguments hands those notes to its caller, while parse_strict turns a
 * noted duplicate into an exception.
 */
#include "src/util/json_decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

namespace kavro_desktop_lib::inline util::decode {

namespace {

// Shortest round-trip digits, never an exponent, always a decimal point:
// 1e20 reads "100000000000000000000.0", 2e-7 "0.0000002".
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[400];  // the longest fixed form of a double is about 330 characters
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // A whole number has no point in fixed form: 5.0 prints as "5" and becomes "5.0", which keeps it
  // apart from an integer in the message.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A quoted text with debug escapes: \n \t \r \0 \" \\ and \u{hex} for the
// other control characters; everything else as it is.
std::string quoted(const std::string& text) {
  static const char* kHex = "0123456789abcdef";
  auto hex_escape = [](uint32_t cp) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[cp & 0xf]);
      cp >>= 4;
    } while (cp);
    return "\\u{" + digits + "}";
  };
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += hex_escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += hex_escape(static_cast<unsigned char>(text[++i]));  // U+0080..U+009F, the C1 controls
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Accepts either integer storage, since a json value may hold a non-negative integer as signed or
// unsigned. For u16, 65535 passes, 65536 and -1 are invalid values, and 5.0 is an invalid type
// because floats are not converted.
template <class T>
T as_unsigned(const json& v, const char* expected) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > std::numeric_limits<T>::max()) invalid_value(v, expected);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // The sign is tested before the cast: -1 cast to uint64_t is the largest u64, which the second
    // test would let through when T is uint64_t.
    if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) invalid_value(v, expected);
    return static_cast<T>(i);
  }
  invalid_type(v, expected);
}

}  // namespace

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "discarded value";
  }
  return "value";
}

std::string describe_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(const json& v, std::string_view expected) {
  throw DecodeError("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

void invalid_value(const json& v, std::string_view expected) {
  throw DecodeError("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

std::string as_string(const json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool as_bool(const json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

uint16_t as_u16(const json& v) { return as_unsigned<uint16_t>(v, "u16"); }
uint32_t as_u32(const json& v) { return as_unsigned<uint32_t>(v, "u32"); }
uint64_t as_u64(const json& v) { return as_unsigned<uint64_t>(v, "u64"); }

double as_f64(const json& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  const double d = v.get<double>();
  // Negated so that NaN, which fails the comparison, is refused too; exactly 1000000 still passes.
  if (!(std::fabs(d) <= kMaxArgumentMagnitude)) invalid_value(v, "a finite f64 between -1000000 and 1000000");
  return d;
}

float as_f32(const json& v) {
  if (!v.is_number()) invalid_type(v, "f32");
  const double d = v.get<double>();
  if (!(std::fabs(d) <= kMaxArgumentMagnitude)) invalid_value(v, "a finite f32 between -1000000 and 1000000");
  return static_cast<float>(d);
}

float as_opacity(const json& v) {
  if (!v.is_number()) invalid_type(v, "f32");
  const double d = v.get<double>();
  // Tested as a double, before the cast, so that rounding to float cannot bring a value just over
  // 1 back into range.
  if (!(d >= 0 && d <= 1)) invalid_value(v, "an opacity between 0 and 1");
  return static_cast<float>(d);
}

std::vector<std::string> as_string_list(const json& v) { return list_of(v, as_string); }
std::vector<uint32_t> as_u32_list(const json& v) { return list_of(v, as_u32); }

namespace {

// The parser's callback that finds the first member given twice and the
// first container deeper than the limit: one frame per open object or
// array, with the names read so far and the current one. The depth comes
// from the parser, which reports no end of a container it was told to drop.
class ArgumentWatch {
 public:
  ArgumentWatch(ParseNotes& notes, size_t max_depth) : notes_(notes), max_depth_(max_depth) {
    notes_.duplicate_path.clear();
    notes_.too_deep_path.clear();
  }

  // Answering false drops the container that is starting. For a start event the depth counts the
  // containers around it (0 for the outermost); for a key it includes the key's own object.
  bool operator()(int depth_reported, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    const size_t depth = static_cast<size_t>(std::max(depth_reported, 0));  // containers open around this event
    if (event == E::object_start || event == E::array_start) {
      if (depth >= max_depth_) {
        // With max_depth 2, {"a":{"b":[1]}} reaches the array at depth 2, so it is dropped and the
        // path is a, b. Containers inside a dropped one report a larger depth and leave the note
        // alone.
        if (notes_.too_deep_path.empty() && depth == max_depth_) notes_.too_deep_path = names_down_to(depth);
        return false;  // never built
      }
      // End events pop nothing, so the frames of containers already closed are cut off here;
      // otherwise a second sibling object would be checked against the names of the first.
      frames_.resize(depth);
      frames_.push_back({event == E::object_start, {}, {}});
    } else if (event == E::key && depth <= max_depth_ && depth > 0) {
      frames_.resize(depth);
      Frame& f = frames_.back();
      f.current = parsed.get<std::string>();
      // After the first duplicate the names are no longer collected, but current is still updated
      // above because a too-deep path may need it.
      if (!notes_.duplicate_path.empty()) return true;
      if (std::find(f.names.begin(), f.names.end(), f.current) != f.names.end()) notes_.duplicate_path = names_down_to(depth);
      else f.names.push_back(f.current);
    }
    return true;
  }

 private:
  struct Frame {
    bool object;
    std::vector<std::string> names;
    std::string current;
  };
  // Arrays add no name, so in {"a":[{"b":1,"b":2}]} the duplicate's path is a, b.
  std::vector<std::string> names_down_to(size_t depth) {
    frames_.resize(std::min(frames_.size(), depth));
    std::vector<std::string> path;
    for (const Frame& outer : frames_)
      if (outer.object) path.push_back(outer.current);
    // An empty path would read as nothing found, so a place inside arrays alone gets one empty
    // name.
    if (path.empty()) path.emplace_back();
    return path;
  }
  std::vector<Frame> frames_;
  ParseNotes& notes_;
  size_t max_depth_;
};

}  // namespace

json parse_arguments(std::string_view text, ParseNotes& notes, size_t max_depth) {
  ArgumentWatch watch(notes, max_depth);
  json value = json::parse(text.begin(), text.end(), std::ref(watch), false);
  // Notes taken before a syntax error are dropped, so that a failed parse reports no path.
  if (value.is_discarded()) notes = ParseNotes{};
  return value;
}

json parse_noting_duplicate(std::string_view text, std::vector<std::string>& duplicate_path) {
  ParseNotes notes;
  json value = parse_arguments(text, notes, std::numeric_limits<size_t>::max());
  duplicate_path = std::move(notes.duplicate_path);
  return value;
}

json parse_strict(std::string_view text) {
  ParseNotes notes;
  ArgumentWatch watch(notes, std::numeric_limits<size_t>::max());
  std::vector<std::string>& duplicate = notes.duplicate_path;
  json value;
  try {
    value = json::parse(text.begin(), text.end(), std::ref(watch));
  } catch (const json::exception& e) {
    // The parser quotes what it last read, which may be part of a secret.
    std::string why = e.what();
    // Without that marker find answers npos and substr keeps the whole text.
    why = why.substr(0, why.find("; last read:"));
    throw DecodeError(why);
  }
  // Reached once the whole text has parsed, so a syntax error is reported in preference to a
  // duplicate; just the last name of the path is shown.
  if (!duplicate.empty()) throw DecodeError("duplicate field `" + duplicate.back() + "`");
  return value;
}

void expect_object(const json& v, std::string_view record) {
  if (!v.is_object()) invalid_type(v, "struct " + std::string(record));
}

// A null member counts as present and is returned. The reference points into obj, so it is valid
// no longer than obj is.
const json& required_field(const json& obj, const char* field) {
  auto it = obj.find(field);
  if (it == obj.end()) throw DecodeError(std::string("missing field `") + field + "`");
  return *it;
}

// With fields x and y, both [1,2] and {"y":2,"x":1} give pointers to 1 and 2. The pointers lead
// into v, which must outlive them. An explicit null gives a pointer to that null, and members not
// listed are ignored.
std::vector<const json*> record_fields(const json& v, std::string_view record, const std::vector<const char*>& fields) {
  std::vector<const json*> at(fields.size(), nullptr);
  if (v.is_array()) {
    if (v.size() != fields.size())
      throw DecodeError("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(record) +
                        " with " + std::to_string(fields.size()) + " elements");
    for (size_t i = 0; i < fields.size(); ++i) at[i] = &v[i];
    return at;
  }
  expect_object(v, record);
  for (size_t i = 0; i < fields.size(); ++i) {
    auto it = v.find(fields[i]);
    if (it != v.end()) at[i] = &*it;
  }
  return at;
}

const json* optional_field(const json& obj, const char* field) {
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace kavro_desktop_lib::util::decode
