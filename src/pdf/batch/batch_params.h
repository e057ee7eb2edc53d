// The settings of batch_process, read from its `params` argument with the
// checks the direct commands apply to the same values: a number out of
// their range is an argument error, never handed on to a body. A member of
// another JSON type than its setting's counts as absent, as does every
// member when `params` is not an object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::pdf::batch {

struct BatchParams {
  uint16_t degrees = 90;  // a non-negative integer's low 16 bits
  std::string user_password, owner_password;
  std::string text = "BOZZA";
  float font_size = 72;
  float opacity = 0.15f;
  float rotation = 45;
  std::string color = "#888888";
  std::string position = "center";
  float scale = 2;
};

// Throws decode::DecodeError ("font_size: invalid value: ...") for a number
// the direct command would refuse.
BatchParams read_batch_params(const nlohmann::json& params);

}  // namespace kavro_desktop_lib::pdf::batch
