// JSON records written out with their fields in declared order.
//
// Records whose fields reach the page in the order the records declare
// them (PrinterInfo, PageDiff, BatchProgress, OcrProgress, OcrResult). nlohmann::json keeps an
// object's members sorted by name, so the order is restored where answers
// and events are written out: every transport writes them with dump(),
// which writes an object whose member names are exactly those of a
// registered record in that record's order, and every other object as
// nlohmann::json does.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::inline util::json_order {

// Registers a record's fields in order; answers true so it can initialise
// a static (KAVRO_FIELD_ORDER).
bool register_fields(std::vector<std::string> fields);

// One line of JSON, invalid UTF-8 replaced; `ascii` escapes every non-ASCII
// character (for JSON placed in a script).
std::string dump(const nlohmann::json& value, bool ascii = false);

}  // namespace kavro_desktop_lib::util::json_order

// Registers the field order of a record next to the code that writes it:
//   KAVRO_FIELD_ORDER(PrinterInfo, "name", "driver", "port", "is_default");
#define KAVRO_FIELD_ORDER(record, ...)                                               \
  [[maybe_unused]] static const bool kavro_field_order_##record =                    \
      ::kavro_desktop_lib::json_order::register_fields({__VA_ARGS__})
