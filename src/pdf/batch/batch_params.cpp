/*
 * Starts from the defaults of a fresh BatchParams and overwrites a field only when its member is
 * present with a usable type. Numbers pass through converters that may throw, so the first refusal
 * ends the read and no partly filled settings are returned.
 */
#include "src/pdf/batch/batch_params.h"

#include "src/command_surface.h"
#include "src/util/json_decode.h"

namespace kavro_desktop_lib::pdf::batch {

namespace {

using nlohmann::json;

// The pointer refers into `params`, so it is valid only while that object lives unchanged.
const json* member(const json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

void read_text(const json& params, const char* name, std::string& out) {
  if (const json* v = member(params, name); v && v->is_string()) out = v->get<std::string>();
}

// A number read by `conv`, the direct command's reader, its refusal named
// after the member.
template <class Conv>
void read_number(const json& params, const char* name, float& out, Conv conv) {
  const json* v = member(params, name);
  if (!v || !v->is_number()) return;
  try {
    out = conv(*v);
  } catch (const decode::DecodeError& e) {
    // Rethrown as the same type, so a handler for DecodeError still catches it.
    throw decode::DecodeError(std::string(name) + ": " + e.what());
  }
}

// Negative or written as a fraction counts as absent.
void read_degrees(const json& params, uint16_t& out) {
  const json* v = member(params, "degrees");
  // Keeps the low 16 bits: 65716 becomes 180, while -90 fails both tests and leaves 90. Parsed
  // JSON holds non-negative integers as unsigned; the second branch takes those stored as signed.
  if (v && v->is_number_unsigned()) out = static_cast<uint16_t>(v->get<uint64_t>() & 0xFFFF);
  else if (v && v->is_number_integer() && v->get<int64_t>() >= 0) out = static_cast<uint16_t>(v->get<int64_t>() & 0xFFFF);
}

}  // namespace

BatchParams read_batch_params(const json& params) {
  BatchParams p;
  read_degrees(params, p.degrees);
  read_text(params, "user_password", p.user_password);
  read_text(params, "owner_password", p.owner_password);
  read_text(params, "text", p.text);
  read_number(params, "font_size", p.font_size, decode::as_f32);
  read_number(params, "opacity", p.opacity, decode::as_opacity);
  read_number(params, "rotation", p.rotation, decode::as_f32);
  read_text(params, "color", p.color);
  read_text(params, "position", p.position);
  read_number(params, "scale", p.scale, decode::as_f32);
  return p;
}

KAVRO_RECORD_READER(BatchParams, [](const nlohmann::json& v) -> std::any { return read_batch_params(v); });

}  // namespace kavro_desktop_lib::pdf::batch
