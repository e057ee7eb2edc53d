/*
 * Writes JSON text in which objects matching a registered record keep that record's field order.
 * register_fields stores each order in a shared map under the record's sorted member names, and
 * dump builds the same kind of key from the objects it meets to look the order up. A value holding
 * no such object is dumped directly; otherwise Writer rebuilds it as ordered_json first.
 */
#include "src/util/json_order.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kavro_desktop_lib::inline util::json_order {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Registry {
  std::mutex mutex;
  // The sorted member names, joined by NUL -> the record's order.
  std::map<std::string, std::vector<std::string>, std::less<>> orders;
};

Registry& registry() {
  // Built on the first call, so registrations made by static initialisers in other source files
  // find it ready whatever their order.
  static Registry r;
  return r;
}

// An object's member names as one key; nlohmann::json iterates them sorted.
std::string key_of(const json& object) {
  std::string key;
  for (const auto& [name, value] : object.items()) {
    key += name;
    // The NUL after each name keeps the sets {"ab","c"} and {"a","bc"} apart.
    key += '\0';
  }
  return key;
}

class Writer {
 public:
  explicit Writer(const std::map<std::string, std::vector<std::string>, std::less<>>& orders) : orders_(orders) {}

  bool needs_order(const json& v) const {
    if (v.is_array()) return std::any_of(v.begin(), v.end(), [&](const json& e) { return needs_order(e); });
    if (!v.is_object()) return false;
    if (orders_.count(key_of(v))) return true;
    return std::any_of(v.begin(), v.end(), [&](const json& e) { return needs_order(e); });
  }

  ordered_json convert(const json& v) const {
    if (v.is_array()) {
      ordered_json out = ordered_json::array();
      for (const auto& e : v) out.push_back(convert(e));
      return out;
    }
    if (!v.is_object()) return ordered_json(v);
    ordered_json out = ordered_json::object();
    auto order = orders_.find(key_of(v));
    if (order != orders_.end()) {
      for (const auto& name : order->second) out[name] = convert(v.at(name));
    } else {
      for (const auto& [name, value] : v.items()) out[name] = convert(value);
    }
    return out;
  }

 private:
  const std::map<std::string, std::vector<std::string>, std::less<>>& orders_;
};

}  // namespace

bool register_fields(std::vector<std::string> fields) {
  std::vector<std::string> sorted = fields;
  std::sort(sorted.begin(), sorted.end());
  std::string key;
  for (const auto& f : sorted) {
    key += f;
    key += '\0';
  }
  std::lock_guard lock(registry().mutex);
  // A later record with the same set of names replaces the earlier order.
  registry().orders[key] = std::move(fields);
  return true;
}

std::string dump(const json& value, bool ascii) {
  std::map<std::string, std::vector<std::string>, std::less<>> orders;
  {
    std::lock_guard lock(registry().mutex);
    // Copied under the lock, so that walking and writing the value run without holding it.
    orders = registry().orders;
  }
  Writer writer(orders);
  if (!writer.needs_order(value)) return value.dump(-1, ' ', ascii, json::error_handler_t::replace);
  return writer.convert(value).dump(-1, ' ', ascii, ordered_json::error_handler_t::replace);
}

}  // namespace kavro_desktop_lib::util::json_order
