// The fields of a record the page sends either as a JSON object (keys in any
// order, unknown keys ignored) or as an array of every field in order, as
// the record readers of flattening and redaction accept them.
#pragma once

#include <string>
#include <vector>

#include "src/json_decode.h"

namespace kavro_desktop_lib::pdf::annotations {

class RecordFields {
 public:
  // Throws decode::DecodeError: "invalid length N, expected struct R with K
  // elements" for an array of another length, "invalid type: ..., expected
  // struct R" for anything but an object or array.
  RecordFields(const nlohmann::json& v, const char* record, std::vector<const char*> fields)
      : names_(std::move(fields)), at_(names_.size(), nullptr) {
    if (v.is_array()) {
      if (v.size() != names_.size())
        throw decode::DecodeError("invalid length " + std::to_string(v.size()) + ", expected struct " + record +
                                  " with " + std::to_string(names_.size()) + " elements");
      for (size_t i = 0; i < names_.size(); ++i) at_[i] = &v[i];
      return;
    }
    decode::expect_object(v, record);
    for (size_t i = 0; i < names_.size(); ++i) {
      auto it = v.find(names_[i]);
      if (it != v.end()) at_[i] = &*it;
    }
  }

  // The value of field i; "missing field `x`" when absent.
  const nlohmann::json& required(size_t i) const {
    if (!at_[i]) throw decode::DecodeError(std::string("missing field `") + names_[i] + "`");
    return *at_[i];
  }
  // Absent or null: nullptr.
  const nlohmann::json* optional(size_t i) const { return at_[i] && !at_[i]->is_null() ? at_[i] : nullptr; }

 private:
  std::vector<const char*> names_;
  std::vector<const nlohmann::json*> at_;
};

}  // namespace kavro_desktop_lib::pdf::annotations
